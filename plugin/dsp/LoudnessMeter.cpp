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

    for (size_t c = 0; c < 2; ++c)
    {
        preFilter[c].setHighShelf (preFilterOmega / sampleRate, preFilterA, preFilterTwoQ);
        rlbFilter[c].setHighPass (rlbOmega / sampleRate, rlbTwoQ);
    }

    windowSamples = static_cast<size_t> (windowSeconds * sampleRate);
    history.assign (windowSamples, 0.0);
    reset();
}

void LoudnessMeter::reset() noexcept
{
    std::fill (history.begin(), history.end(), 0.0);
    for (size_t c = 0; c < 2; ++c)
    {
        preFilter[c].reset();
        rlbFilter[c].reset();
    }
    writePos = 0;
    filled = 0;
    windowSum = 0.0;
}

void LoudnessMeter::push (const float* const* frame, size_t channels) noexcept
{
    if (windowSamples == 0)
        return;

    const auto m = std::min (channels, numChannels);
    double power = 0.0;
    for (size_t c = 0; c < m; ++c)
    {
        const auto x = finiteOrSilence (frame[c][0]);
        const auto y = static_cast<double> (rlbFilter[c].process (preFilter[c].process (x)));
        power += y * y;
    }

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

    if (m == 2)
    {
        // Both channels' filter chains in one loop, so their recurrences overlap;
        // the filters are copied to locals because the ring's stores could
        // otherwise alias their double state and force a reload every sample.
        Biquad pre0 = preFilter[0], pre1 = preFilter[1], rlb0 = rlbFilter[0], rlb1 = rlbFilter[1];
        const auto* x0 = channels[0];
        const auto* x1 = channels[1];
        for (size_t n = 0; n < numSamples; ++n)
        {
            const auto y0 = static_cast<double> (rlb0.process (pre0.process (finiteOrSilence (x0[n]))));
            const auto y1 = static_cast<double> (rlb1.process (pre1.process (finiteOrSilence (x1[n]))));
            const auto power = y0 * y0 + y1 * y1;
            sum += power - ring[pos];
            ring[pos] = power;
            if (++pos == windowSamples)
                pos = 0;
        }
        preFilter[0] = pre0, preFilter[1] = pre1, rlbFilter[0] = rlb0, rlbFilter[1] = rlb1;
    }
    else
    {
        for (size_t n = 0; n < numSamples; ++n)
        {
            double power = 0.0;
            if (m == 1)
            {
                const auto y = static_cast<double> (
                    rlbFilter[0].process (preFilter[0].process (finiteOrSilence (channels[0][n]))));
                power = y * y;
            }
            sum += power - ring[pos];
            ring[pos] = power;
            if (++pos == windowSamples)
                pos = 0;
        }
    }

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
