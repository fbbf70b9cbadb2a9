#pragma once

#include <array>

namespace zor
{
// The oversampling of ITU-R BS.1770 Annex 2 as libebur128 reads true peak: one
// 49-tap Hann-windowed sinc cut off at the input's Nyquist frequency, split into
// one sub-filter for each point between two samples. The host's true-peak meter
// reads through it. The true-peak limiter detects with a finer interpolator of
// its own (InterSampleDetector): this one's response is 0.44 dB down at 0.4 of
// the rate, and a limiter that trusted it would pass that much over.
class TruePeakInterpolator
{
public:
    // factor 4, 2 or 1 (1: the samples alone). Anything else counts as 1.
    explicit TruePeakInterpolator (int factor) noexcept;

    // libebur128's factor: 4 below 96 kHz, 2 below 192 kHz, none above.
    static int factorAt (double sampleRate) noexcept;

    int factor() const noexcept { return upsampling; }

    // The points a frame yields lie after the sample this many frames earlier:
    // 6 at 4x, 12 at 2x, 0 at 1x.
    int latency() const noexcept { return lag; }

    // Frames of memory the filter reads before the first frame given: 11 at
    // 4x, 23 at 2x, 0 at 1x.
    int historyLength() const noexcept { return history; }

    // Frames after the last one given that the vector loops may read (and drop).
    static constexpr int padFrames = 4;

    // For each of n frames at x (x[-historyLength()] to x[n + padFrames - 1]
    // readable), the largest magnitude of the frame's own sample, the sample
    // latency() frames earlier and the points interpolated just after that
    // one, folded into framePeaks[i] (kept where larger) when framePeaks is
    // given. Returns the largest of them all. A NaN is skipped.
    float scan (const float* x, int n, float* framePeaks) const noexcept;

private:
    int upsampling = 1;
    int lag = 0;
    int history = 0;

    // Each coefficient four times over, [tap][point], so a whole SIMD lane set
    // loads at once; 4x needs the most, 12 taps for each of 3 points.
    alignas (16) std::array<float, 12 * 3 * 4> coefficients {};
};
} // namespace zor
