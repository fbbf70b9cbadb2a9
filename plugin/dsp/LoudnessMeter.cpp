#include "LoudnessMeter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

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

bool allFinite (const float* x, size_t count) noexcept
{
    // An all-ones exponent marks both NaN and infinity.
    uint32_t nonFinite = 0;
    for (size_t n = 0; n < count; ++n)
    {
        uint32_t bits;
        std::memcpy (&bits, x + n, sizeof bits);
        nonFinite |= static_cast<uint32_t> ((bits & 0x7f800000u) == 0x7f800000u);
    }
    return nonFinite == 0;
}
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

// Each stage's output is rounded to a float sample, as a chain of float
// filters would pass it on.
// The samples stay in double from the input to the power.
inline double LoudnessMeter::weightedPower (DirectFormPair& preFilter, DirectFormPair& rlbFilter,
                                            BiquadPair::Floats frame, size_t channels) noexcept
{
    const auto y = rlbFilter.process (preFilter.process (__builtin_convertvector(frame, DirectFormPair::Doubles)));
    const auto squares = y * y;
    return channels > 1 ? squares[0] + squares[1] : squares[0];
}

void LoudnessMeter::push (const float* const* frame, size_t channels) noexcept
{
    if (windowSamples == 0)
        return;

    const auto m = std::min (channels, numChannels);
    const BiquadPair::Floats x { m > 0 ? finiteOrSilence (frame[0][0]) : 0.0f,
                                 m > 1 ? finiteOrSilence (frame[1][0]) : 0.0f };
    const auto power = m > 0 ? weightedPower (preFilter, rlbFilter, x, m) : 0.0;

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
    if (m == 0)
    {
        pushPiece (nullptr, nullptr, 0, numSamples);
        return;
    }

    // In pieces that are checked and then filtered while still in the cache.
    constexpr size_t piece = 1024;
    const auto* x0 = channels[0];
    const auto* x1 = m > 1 ? channels[1] : x0;
    for (size_t start = 0; start < numSamples; start += piece)
        pushPiece (x0 + start, x1 + start, m, std::min (piece, numSamples - start));
}

void LoudnessMeter::pushPiece (const float* x0, const float* x1, size_t m, size_t numSamples) noexcept
{
    // A NaN or infinity goes the careful way, frame by frame; the test reads
    // the exponent bits, many samples at a time.
    if (m > 0 && ! (allFinite (x0, numSamples) && (m == 1 || allFinite (x1, numSamples))))
    {
        for (size_t n = 0; n < numSamples; ++n)
        {
            const float* frame[] = { x0 + n, x1 + n };
            push (frame, m);
        }
        return;
    }

    // The filters are copied to locals because the ring's stores could
    // otherwise alias their state and force a reload every sample.
    auto sum = windowSum;
    auto pos = writePos;
    auto* ring = history.data();
    auto pre = preFilter, rlb = rlbFilter;
    const auto run = [&] (auto channelsUsed)
    {
        for (size_t n = 0; n < numSamples; ++n)
        {
            // On a mono bus lane 1 repeats channel 0 and is left out of the power.
            const auto power =
                channelsUsed == 0 ? 0.0 : weightedPower (pre, rlb, BiquadPair::Floats { x0[n], x1[n] }, channelsUsed);
            sum += power - ring[pos];
            ring[pos] = power;
            if (++pos == windowSamples)
                pos = 0;
        }
    };
    if (m == 2)
        run (std::integral_constant<size_t, 2> {});
    else if (m == 1)
        run (std::integral_constant<size_t, 1> {});
    else
        run (std::integral_constant<size_t, 0> {});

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
