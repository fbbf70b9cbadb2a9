#pragma once

#include "TruePeakInterpolator.h"

#include <vector>

// True peak after BS.1770 Annex 2 oversampling, built to read what libebur128's
// EBUR128_MODE_TRUE_PEAK reads: the interpolator the true-peak limiter detects
// with, 4x below 96 kHz, 2x below 192 kHz, none above, and the sample peak
// counted as well.
namespace zor::host
{
class TruePeakMeter
{
public:
    // Throws std::invalid_argument unless sampleRate > 0 and channels >= 1.
    TruePeakMeter (double sampleRate, int channels);

    int oversampling() const noexcept { return interpolator.factor(); }
    int channels() const noexcept { return numChannels; }

    // Frames from a sample entering to the interpolated points between it and
    // the next sample being computed: 6 at 4x, 12 at 2x, 0 at 1x.
    int latency() const noexcept { return interpolator.latency(); }

    // Frames of silence flush() feeds: 11 at 4x, 23 at 2x, 0 at 1x.
    int flushLength() const noexcept { return interpolator.historyLength(); }

    // Planar frames, any block length; the figures do not depend on how the
    // audio is split. framePeaks, when given, receives for each frame the
    // largest linear peak over all channels that became known with it: the
    // frame's own samples, the samples latency() frames earlier and the points
    // interpolated just after those. This is what ebur128_prev_true_peak reads
    // after each frame fed to libebur128 on its own. NaNs are skipped, as there.
    void process (const float* const* channelData, int numFrames, float* framePeaks = nullptr) noexcept;

    // Feeds flushLength() frames of silence, so the points the last samples
    // ring into show; writes flushLength() framePeaks. Leaves the interpolator
    // as reset() does but keeps the peaks.
    void flush (float* framePeaks = nullptr) noexcept;

    // Linear, largest over channels (or of one), including the sample peak,
    // as ebur128_true_peak reports.
    double truePeak() const noexcept;
    double truePeak (int channel) const noexcept;

    void reset() noexcept;

private:
    void run (int numFrames, float* framePeaks) noexcept;

    static constexpr int chunkFrames = 1024;
    static constexpr int padFrames = TruePeakInterpolator::padFrames;

    TruePeakInterpolator interpolator;
    int numChannels = 1;
    int stride = 0;

    // Per channel: historyLength() frames of memory, then the chunk, then padding.
    std::vector<float> history;
    std::vector<float> peaks;
};

} // namespace zor::host
