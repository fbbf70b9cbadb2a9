/*
 * Measures the programme during a learn. process mixes each frame to mono, runs the mix through a
 * 300 Hz low-pass and a 3 kHz high-pass, and adds each band's squared output to a running energy.
 * It also hands the frames to the loudness meter. learned() turns the meter's short-term reading
 * and the band balance into a gain and a tilt, each clamped. prepare must come before process, and
 * reset starts a new accumulation.
 */
#include "LearningAnalysis.h"

#include <algorithm>
#include <cmath>

namespace zor
{
namespace
{
constexpr double twoPi = 2.0 * 3.14159265358979323846;
constexpr double lowBandHz = 300.0;
constexpr double highBandHz = 3000.0;
constexpr double bandTwoQ = 1.414;
} // namespace

void LearningAnalysis::prepare (double sampleRate, size_t numChannels)
{
    loudness.prepare (sampleRate, numChannels);
    lowBand.setLowPass (twoPi * lowBandHz / sampleRate, bandTwoQ);
    highBand.setHighPass (twoPi * highBandHz / sampleRate, bandTwoQ);
}

void LearningAnalysis::reset() noexcept
{
    lowEnergy = highEnergy = 0.0;
    samplesHeard = 0;
    loudness.reset();
}

void LearningAnalysis::process (const float* x0, const float* x1, size_t channelCount, size_t numSamples) noexcept
{
    for (size_t n = 0; n < numSamples; ++n)
    {
        // On a mono bus x1 is x0, so the mix is x0 itself.
        auto mono = (x0[n] + x1[n]) * 0.5f;
        if (! std::isfinite (mono))
            mono = 0.0f; // the band filters would carry it for good
        const auto lo = static_cast<double> (lowBand.process (mono));
        const auto hi = static_cast<double> (highBand.process (mono));
        lowEnergy += lo * lo;
        highEnergy += hi * hi;
        ++samplesHeard;
    }
    const float* frames[] = { x0, x1 };
    loudness.pushBlock (frames, channelCount, numSamples);
}

LearningAnalysis::Learned LearningAnalysis::learned (const Goal& goal) const noexcept
{
    const auto heard = loudness.shortTermLufs();
    // With no reading, heard is -100: a target of -14 gives 86 dB, which the clamp then brings
    // down to maxGainDb.
    const auto gain = goal.targetLufs - heard;
    const auto tilt = goal.toneOffsetDb + balanceDb();

    return { std::clamp (gain, -goal.maxGainDb, goal.maxGainDb), std::clamp (tilt, -goal.maxTiltDb, goal.maxTiltDb),
             heard };
}
float LearningAnalysis::balanceDb() const noexcept
{
    // The small floor keeps silence in either band finite.
    const auto count = static_cast<double> (std::max<int64_t> (samplesHeard, 1));
    // This is 10·log10 of low over high: low energy ten times the high gives +10 dB. Two silent
    // bands give 0 dB.
    return static_cast<float> (-10.0 * std::log10 ((highEnergy / count + 1e-12) / (lowEnergy / count + 1e-12)));
}
} // namespace zor
