#pragma once

#include <cstddef>

namespace zor
{
// Finds how far the waveform of one or two channels rises between samples. It
// interpolates 4x through two half-band stages, the first flat to 0.45 of the
// sample rate, and takes the vertex of the parabola through each largest point
// and its neighbours, so that a peak between the 4x points counts too. It reads
// at most 0.01 dB low on a sine up to 0.49 of the rate. BS.1770's 49-tap
// interpolator is 0.44 dB down at 0.4 of the rate and 2.2 dB at 0.45: a limiter
// that held only what it sees would leave bright material over its ceiling.
class InterSampleDetector
{
public:
    static constexpr size_t maxRun = 64;

private:
    static constexpr size_t firstPairs = 20, secondPairs = 3;

public:
    // A frame's figure is for the stretch from the sample this many frames
    // earlier up to the one after it: the first stage's reach, and one frame
    // for the second's.
    static constexpr size_t latency = firstPairs + 1;

    // Eight lanes at a time where the processor has AVX2, unless told not to;
    // either way the figures are the same.
    explicit InterSampleDetector (bool eightLanes = true) noexcept;

    void reset() noexcept;

    // For each of count frames (at most maxRun), the largest magnitude over
    // both channels; x1 null on one channel, both null on none. A NaN or an
    // infinity reads as silence.
    void process (const float* x0, const float* x1, size_t count, float* peaks) noexcept;

    // Channel 1 remembers what channel 0 does.
    void followChannelZero() noexcept { channels[1] = channels[0]; }

    // The same memory as having processed these frames, oldest first; only
    // the last historyLength count.
    void remember (const float* x0, const float* x1, size_t count) noexcept;

private:
    // Input frames kept from one run for the next: the reach of both stages
    // back from the newest frame, rounded up to whole vectors.
    static constexpr size_t historyLength = (latency + firstPairs + 3) / 4 * 4;
    static constexpr size_t pad = 8; // what a vector reads past a run

    struct Channel
    {
        float input[historyLength + maxRun + pad] = {};
        // Midpoints: [k] is the one after the sample latency frames before run
        // frame k - 1; the first two are the previous run's last two.
        float middle[maxRun + 2 + pad] = {};
        // Quarter points after each midpoint; [0] the previous run's last.
        float late[maxRun + 1 + pad] = {};
        float early[maxRun + pad] = {};
    };

    // Interpolates a run in the channel's lines and, when peaks is given,
    // folds each frame's points into it.
    void scan (Channel& channel, size_t count, float* peaks) const noexcept;
    static void advance (Channel& channel, size_t count) noexcept;

    float first[firstPairs] {};
    float second[secondPairs] {};
    bool wide = false; // eight lanes at a time
    Channel channels[2];
};
} // namespace zor
