#include "Limiter.h"

#include "TimeConstant.h"

#include <algorithm>
#include <cmath>

namespace zor
{
namespace
{
// Largest of the two middle samples and of a Catmull-Rom cubic through all four
// at three points between them: a true peak can lie between two samples and
// exceed both.
float interSamplePeak (const float (&h)[4]) noexcept
{
    const auto d1 = h[2] - h[0];
    const auto d2 = 2.0f * h[0] - 5.0f * h[1] + 4.0f * h[2] - h[3];
    const auto d3 = -h[0] + 3.0f * h[1] - 3.0f * h[2] + h[3];

    auto estimate = std::max (h[1], h[2]);

    for (const auto t : { 0.25f, 0.5f, 0.75f })
    {
        const auto v = 0.5f * (2.0f * h[1] + d1 * t + d2 * t * t + d3 * t * t * t);
        estimate = std::max (estimate, std::abs (v));
    }

    return estimate;
}
} // namespace

void Limiter::prepare (double newSampleRate, size_t channelCount)
{
    sampleRate = newSampleRate;
    numChannels = std::min (channelCount, size_t { 2 });
    lookaheadSamples = static_cast<size_t> (std::max (0.002 * sampleRate, 8.0));
    attackStep = 1.0f / static_cast<float> (lookaheadSamples);

    for (auto& line : delayLines)
        line.assign (lookaheadSamples, 0.0f);

    gain = 1.0f;
    writePos = 0;
    std::fill (std::begin (peakHistory), std::end (peakHistory), 0.0f);
}

void Limiter::configure (float ceilingDb) noexcept
{
    ceilingGain = std::pow (10.0f, ceilingDb / 20.0f);
    releaseCoeff = onePoleCoefficient (0.1, sampleRate);
}

void Limiter::process (float* const* channels, size_t channelCount, size_t numSamples) noexcept
{
    // Never prepared: there is no delay to read from, so leave the audio alone.
    if (lookaheadSamples == 0 || delayLines[0].size() != lookaheadSamples || delayLines[1].size() != lookaheadSamples)
        return;

    const auto n = std::min ({ channelCount, numChannels, size_t { 2 } });

    for (size_t i = 0; i < numSamples; ++i)
    {
        auto peak = 0.0f;
        for (size_t c = 0; c < n; ++c)
            peak = std::max (peak, std::abs (channels[c][i]));

        peakHistory[0] = peakHistory[1];
        peakHistory[1] = peakHistory[2];
        peakHistory[2] = peakHistory[3];
        peakHistory[3] = peak;

        const auto estimate = interSamplePeak (peakHistory);
        const auto target = estimate > ceilingGain ? ceilingGain / estimate : 1.0f;

        // A linear fall that can reach 0 within the look-ahead, so sustained
        // overs are met before they leave the delay; a smooth rise afterwards.
        if (gain > target)
            gain = std::max (gain - attackStep, target);
        else
            gain = target - (target - gain) * releaseCoeff;

        for (size_t c = 0; c < n; ++c)
        {
            auto& slot = delayLines[c][writePos];
            const auto delayed = slot;
            slot = channels[c][i];
            channels[c][i] = std::max (std::min (delayed * gain, ceilingGain), -ceilingGain);
        }

        writePos = (writePos + 1) % lookaheadSamples;
    }
}
} // namespace zor
