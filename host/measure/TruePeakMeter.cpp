/*
 * Measures true peak per channel. Planar input is copied into a history buffer for each channel,
 * in chunks of at most chunkFrames. The interpolator scans each chunk with historyLength frames of
 * earlier input before it and zeroed padding after it. run folds each channel's scan into a
 * running maximum, then slides the chunk's last historyLength frames to the front so they serve as
 * memory for the next chunk. flush sends historyLength frames of silence through the same path.
 */
#include "measure/TruePeakMeter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace zor::host
{
TruePeakMeter::TruePeakMeter (double sampleRate, int channelCount)
    : interpolator (sampleRate > 0.0 ? TruePeakInterpolator::factorAt (sampleRate) : 1)
{
    if (! (sampleRate > 0.0) || channelCount < 1)
        throw std::invalid_argument ("TruePeakMeter needs a positive sample rate and at least one channel");

    numChannels = channelCount;
    // Each channel's slice holds historyLength frames of memory, up to chunkFrames of new input,
    // then padFrames of zeros, and the slices lie back to back, stride apart.
    stride = interpolator.historyLength() + chunkFrames + padFrames;
    history.assign (static_cast<size_t> (stride) * static_cast<size_t> (numChannels), 0.0f);
    peaks.assign (static_cast<size_t> (numChannels), 0.0f);
}

void TruePeakMeter::process (const float* const* channelData, int numFrames, float* framePeaks) noexcept
{
    for (int done = 0; done < numFrames;)
    {
        // Example: 2500 frames are scanned as chunks of 1024, 1024 and 452.
        const auto n = std::min (chunkFrames, numFrames - done);
        for (int ch = 0; ch < numChannels; ++ch)
            std::memcpy (history.data() + static_cast<size_t> (ch * stride + interpolator.historyLength()), channelData[ch] + done,
                         sizeof (float) * static_cast<size_t> (n));
        // framePeaks is offset by done, so each chunk writes only its own frames' slots.
        run (n, framePeaks != nullptr ? framePeaks + done : nullptr);
        done += n;
    }
}

void TruePeakMeter::flush (float* framePeaks) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
        std::fill_n (history.begin() + ch * stride + interpolator.historyLength(), interpolator.historyLength(), 0.0f);
    run (interpolator.historyLength(), framePeaks);
}

void TruePeakMeter::run (int n, float* framePeaks) noexcept
{
    if (n <= 0)
        return;
    // The same framePeaks array is handed to scan for every channel, so it starts from zero here
    // for each run.
    if (framePeaks != nullptr)
        std::fill_n (framePeaks, n, 0.0f);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* h = history.data() + static_cast<size_t> (ch * stride);
        // Zeroing the padding after the n new frames keeps samples left by an earlier, longer
        // chunk out of the interpolator's look-ahead.
        std::fill_n (h + interpolator.historyLength() + n, padFrames, 0.0f);
        const auto* x = h + interpolator.historyLength();
        const auto peak = interpolator.scan (x, n, framePeaks);
        peaks[static_cast<size_t> (ch)] = std::max (peak, peaks[static_cast<size_t> (ch)]);
        // The last historyLength frames become the memory for the next chunk.
        std::memmove (h, h + n, sizeof (float) * static_cast<size_t> (interpolator.historyLength()));
    }
}

// peaks has one entry per channel and channels is at least 1, so max_element always has an element
// to return.
double TruePeakMeter::truePeak() const noexcept { return *std::max_element (peaks.begin(), peaks.end()); }

double TruePeakMeter::truePeak (int channel) const noexcept { return peaks[static_cast<size_t> (channel)]; }

// The history is cleared along with the peaks, so the next process starts from silence, as after
// construction.
void TruePeakMeter::reset() noexcept
{
    std::fill (history.begin(), history.end(), 0.0f);
    std::fill (peaks.begin(), peaks.end(), 0.0f);
}

} // namespace zor::host
