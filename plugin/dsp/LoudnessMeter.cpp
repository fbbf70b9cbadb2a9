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
        // A NaN or infinity would stay in the filters and the running sum for good.
        const auto x = std::isfinite (frame[c][0]) ? frame[c][0] : 0.0f;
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
