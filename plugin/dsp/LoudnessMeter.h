#pragma once

#include "DirectFormPair.h"

#include <cstddef>
#include <vector>

namespace zor
{
// Ungated K-weighted loudness over a sliding 3 s window, fed one frame at a time.
// The window's mean comes from a running sum, so a reading costs the same
// whatever the window length.
class LoudnessMeter
{
public:
    // May allocate: sizes the window for the rate.
    void prepare (double newSampleRate, size_t newNumChannels);

    // Clears the measurement, keeps the design.
    void reset() noexcept;

    // frame[c] points at the current sample of channel c; only frame[c][0] is read.
    void push (const float* const* frame, size_t channels) noexcept;

    // The same as push() for each frame of a block of separate channel buffers;
    // channels[c] is read for c < min (numChannels, channel count).
    void pushBlock (const float* const* channels, size_t channelCount, size_t numSamples) noexcept;

    // LUFS, or -100 when there is nothing to read.
    float shortTermLufs() const noexcept;

    static constexpr float noReading = -100.0f;

    // The meter's state held in locals for the length of a caller's own loop:
    // push frames through it, then hand it back with keep(). Only for a
    // prepared meter on at least one channel.
    struct Cursor
    {
        using Doubles = DirectFormPair::Doubles;

        const DirectFormPair *pre, *rlb; // the two designs
        // The cascade's histories: input, after the first stage, after the
        // second. The second stage's input history is the first's output's.
        Doubles x1, x2, u1, u2, y1, y2;
        double sum;
        size_t pos, length;
        double* ring;

        // Lane c is channel c; on one channel lane 1 is left out of the power.
        // A NaN or infinity counts as silence: it would stay in the filters and
        // the sum for good.
        void push (BiquadPair::Floats frame, size_t channels) noexcept
        {
            using Mask = long long __attribute__ ((vector_size (16)));
            constexpr double largest = 3.4028234663852886e38; // the largest float
            auto x = __builtin_convertvector(frame, Doubles);
            const Mask finite = (x <= largest) & (x >= -largest);
            x = finite ? x : Doubles {};

            // In double from the input to the power.
            const auto u = pre->output (x, x1, x2, u1, u2);
            const auto y = rlb->output (u, u1, u2, y1, y2);
            x2 = x1, x1 = x, u2 = u1, u1 = u, y2 = y1, y1 = y;

            const auto squares = y * y;
            const auto power = channels > 1 ? squares[0] + squares[1] : squares[0];
            sum += power - ring[pos];
            ring[pos] = power;
            if (++pos == length)
                pos = 0;
        }
    };

    bool isPrepared() const noexcept { return windowSamples != 0; }
    size_t channelsMetered() const noexcept { return numChannels; }
    Cursor cursor() noexcept;
    void keep (const Cursor& cursor, size_t framesPushed) noexcept;

private:
    double sampleRate = 48000.0;
    size_t numChannels = 2;
    DirectFormPair preFilter; // designs only: the histories are the cursor's
    DirectFormPair rlbFilter;
    Cursor::Doubles x1 {}, x2 {}, u1 {}, u2 {}, y1 {}, y2 {};
    std::vector<double> history;
    size_t windowSamples = 0;
    size_t writePos = 0;
    size_t filled = 0;
    double windowSum = 0.0;
};
} // namespace zor
