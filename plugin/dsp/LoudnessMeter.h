#pragma once

#include "BiquadPair.h"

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
    double sampleRate = 48000.0;
    size_t numChannels = 2;
    BiquadPair preFilter; // lane c filters channel c
    BiquadPair rlbFilter;
    std::vector<double> history;
    size_t windowSamples = 0;
    size_t writePos = 0;
    size_t filled = 0;
    double windowSum = 0.0;
};
} // namespace zor
