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

private:
    // pushBlock() for up to a few thousand frames; x1 repeats x0 on a mono bus.
    void pushPiece (const float* x0, const float* x1, size_t channels, size_t numSamples) noexcept;

    // The power of one frame, both lanes of which are finite.
    static double weightedPower (DirectFormPair& pre, DirectFormPair& rlb, BiquadPair::Floats frame,
                                 size_t channels) noexcept;

    double sampleRate = 48000.0;
    size_t numChannels = 2;
    DirectFormPair preFilter; // lane c filters channel c
    DirectFormPair rlbFilter;
    std::vector<double> history;
    size_t windowSamples = 0;
    size_t writePos = 0;
    size_t filled = 0;
    double windowSum = 0.0;
};
} // namespace zor
