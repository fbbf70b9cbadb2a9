#include "LoudnessMeter.h"

#include <algorithm>
#include <cmath>

namespace zor
{
namespace
{
// K-weighting corners of ITU-R BS.1770, realised with cookbook sections; ω0 = 2π·f0.
constexpr double preFilterOmega = 10568.129191116848; // 1681.97 Hz
constexpr double preFilterA = 1.2589181648578096; // +3.9999 dB
constexpr double preFilterTwoQ = 1.4142;
constexpr double rlbOmega = 239.6092716892935; // 38.135 Hz
constexpr double rlbTwoQ = 1.0; // Q = 0.5
constexpr double windowSeconds = 3.0;

// A NaN or infinity would stay in the filters and the running sum for good.
inline float finiteOrSilence (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }
} // namespace

void LoudnessMeter::prepare (double newSampleRate, size_t newNumChannels)
{
    sampleRate = newSampleRate;
    numChannels = std::min<size_t> (newNumChannels, 2);

    Biquad pre, rlb;
    pre.setHighShelf (preFilterOmega / sampleRate, preFilterA, preFilterTwoQ);
    rlb.setHighPass (rlbOmega / sampleRate, rlbTwoQ);
    preFilter.setCoefficients (pre);
    rlbFilter.setCoefficients (rlb);

    windowSamples = static_cast<size_t> (windowSeconds * sampleRate);
    history.assign (windowSamples, 0.0);
    reset();
}

void LoudnessMeter::reset() noexcept
{
    std::fill (history.begin(), history.end(), 0.0);
    preFilter.reset();
    rlbFilter.reset();
    writePos = 0;
    filled = 0;
    windowSum = 0.0;
}

void LoudnessMeter::push (const float* const* frame, size_t channels) noexcept
{
    if (windowSamples == 0)
        return;

    const auto m = std::min (channels, numChannels);
    const BiquadPair::Floats x { m > 0 ? finiteOrSilence (frame[0][0]) : 0.0f,
                                 m > 1 ? finiteOrSilence (frame[1][0]) : 0.0f };
    const auto y = rlbFilter.process (preFilter.process (x));
    const auto y0 = static_cast<double> (y[0]), y1 = static_cast<double> (y[1]);
    const auto power = m == 2 ? y0 * y0 + y1 * y1 : m == 1 ? y0 * y0 : 0.0;

    auto& slot = history[writePos];
    windowSum += power - slot;
    slot = power;

    if (++writePos == windowSamples)
        writePos = 0;
    if (filled < windowSamples)
        ++filled;
}

void LoudnessMeter::pushBlock (const float* const* channels, size_t channelCount, size_t numSamples) noexcept
{
    if (windowSamples == 0)
        return;

    const auto m = std::min (channelCount, numChannels);
    auto sum = windowSum;
    auto pos = writePos;
    auto* ring = history.data();

    // The filters are copied to locals because the ring's stores could
    // otherwise alias their state and force a reload every sample.
    auto pre = preFilter, rlb = rlbFilter;
    const auto* x0 = m > 0 ? channels[0] : nullptr;
    const auto* x1 = m > 1 ? channels[1] : nullptr;
    for (size_t n = 0; n < numSamples; ++n)
    {
        double power = 0.0;
        if (m != 0)
        {
            const BiquadPair::Floats x { finiteOrSilence (x0[n]), m > 1 ? finiteOrSilence (x1[n]) : 0.0f };
            const auto y = rlb.process (pre.process (x));
            const auto y0 = static_cast<double> (y[0]), y1 = static_cast<double> (y[1]);
            power = m > 1 ? y0 * y0 + y1 * y1 : y0 * y0;
        }
        sum += power - ring[pos];
        ring[pos] = power;
        if (++pos == windowSamples)
            pos = 0;
    }
    preFilter = pre, rlbFilter = rlb;

    windowSum = sum;
    writePos = pos;
    filled = std::min (filled + numSamples, windowSamples);
}

float LoudnessMeter::shortTermLufs() const noexcept
{
    if (filled == 0)
        return noReading;

    const auto mean = windowSum / static_cast<double> (filled);
    if (mean <= 1e-12)
        return noReading;

    return static_cast<float> (10.0 * std::log10 (mean) - 0.691);
}
} // namespace zor
