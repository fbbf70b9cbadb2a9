/*
 * Measures ungated K-weighted loudness over a sliding window. prepare designs the two filter
 * stages for the rate and sizes a ring that holds one power per frame. pushBlock copies the state
 * into a Cursor and pushes each frame through the cascade. Each frame's power replaces the ring's
 * oldest entry, and the running sum is adjusted by the difference; keep() then writes the state
 * back. shortTermLufs averages the sum over the frames heard so far.
 */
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

    Biquad pre, rlb;
    pre.setHighShelf (preFilterOmega / sampleRate, preFilterA, preFilterTwoQ);
    rlb.setHighPass (rlbOmega / sampleRate, rlbTwoQ);
    preFilter.setCoefficients (pre);
    rlbFilter.setCoefficients (rlb);

    // At 48 kHz this is 144000 frames. A zero-rate prepare gives zero, which leaves the meter
    // unprepared.
    windowSamples = static_cast<size_t> (windowSeconds * sampleRate);
    history.assign (windowSamples, 0.0);
    reset();
}

void LoudnessMeter::reset() noexcept
{
    std::fill (history.begin(), history.end(), 0.0);
    // The filter histories are cleared as well, so a reset meter rings with nothing from before.
    x1 = x2 = u1 = u2 = y1 = y2 = Cursor::Doubles {};
    writePos = 0;
    filled = 0;
    windowSum = 0.0;
}

LoudnessMeter::Cursor LoudnessMeter::cursor() noexcept
{
    return { &preFilter, &rlbFilter, x1, x2, u1, u2, y1, y2, windowSum, writePos, windowSamples, history.data() };
}

void LoudnessMeter::keep (const Cursor& cursor, size_t framesPushed) noexcept
{
    x1 = cursor.x1, x2 = cursor.x2, u1 = cursor.u1, u2 = cursor.u2, y1 = cursor.y1, y2 = cursor.y2;
    windowSum = cursor.sum;
    writePos = cursor.pos;
    // filled is capped at the window length: at 143990 frames, a further 64 pushed frames leave it
    // at 144000. The inner min keeps the addition from overflowing on huge blocks.
    filled = std::min (filled + std::min (framesPushed, windowSamples), windowSamples);
}

void LoudnessMeter::push (const float* const* frame, size_t channels) noexcept
{
    // A mono frame passes its only channel twice, so pushBlock always has two pointers to hold.
    const float* frames[] = { frame[0], channels > 1 ? frame[1] : frame[0] };
    pushBlock (frames, channels, 1);
}

void LoudnessMeter::pushBlock (const float* const* channels, size_t channelCount, size_t numSamples) noexcept
{
    // An unprepared meter has an empty ring, and pushing into it would index nothing.
    if (windowSamples == 0)
        return;

    const auto m = std::min (channelCount, numChannels);
    auto c = cursor(); // locals: the ring's stores could otherwise alias the state
    if (m == 0)
    {
        // Nothing to hear: silence goes into the window.
        for (size_t n = 0; n < numSamples; ++n)
        {
            // The oldest power leaves the sum as its slot is zeroed, so the sum still matches the
            // ring.
            c.sum += 0.0 - c.ring[c.pos];
            c.ring[c.pos] = 0.0;
            if (++c.pos == c.length)
                c.pos = 0;
        }
    }
    else if (m == 1)
    {
        // Lane 1 repeats channel 0 and is left out of the power.
        const auto* left = channels[0];
        for (size_t n = 0; n < numSamples; ++n)
            c.push (BiquadPair::Floats { left[n], left[n] }, 1);
    }
    else
    {
        const auto* left = channels[0];
        const auto* right = channels[1];
        for (size_t n = 0; n < numSamples; ++n)
            c.push (BiquadPair::Floats { left[n], right[n] }, 2);
    }
    keep (c, numSamples);
}

float LoudnessMeter::shortTermLufs() const noexcept
{
    if (filled == 0)
        return noReading;

    // This divides by the frames heard, not by the ring's length, so one second in reads that
    // second's loudness rather than a third of it.
    const auto mean = windowSum / static_cast<double> (filled);
    if (mean <= 1e-12)
        return noReading;

    // -0.691 is BS.1770's offset: a mean power of 1.0 reads -0.691 LUFS.
    return static_cast<float> (10.0 * std::log10 (mean) - 0.691);
}
} // namespace zor
