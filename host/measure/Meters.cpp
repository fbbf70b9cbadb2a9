/*
 * Drives the meters chunk by chunk. ProgrammeMeter hands frames to GatedLoudness and, when asked,
 * slides a window over each step it completes to find the loudest stretch. PeakMeter feeds a
 * TruePeakMeter in chunks of at most peakChunkFrames, takes per-frame peaks only when a ceiling is
 * set, and counts samples at a clamp level. add() must come in frame order, and finish() once at
 * the end.
 */
#include "measure/Meters.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zor::host
{
namespace
{
constexpr int peakChunkFrames = 4096;

// Zero, negative and NaN input all read as -infinity, the figures' silence value.
double toDb (double linear)
{
    return linear > 0.0 ? 20.0 * std::log10 (linear) : -std::numeric_limits<double>::infinity();
}

} // namespace

ProgrammeMeter::ProgrammeMeter (double rate, int channels, double expectedSeconds,
                                std::optional<double> findLoudestSeconds)
    : loudness (rate, channels, expectedSeconds)
{
    if (findLoudestSeconds)
    {
        // At 48 kHz, 3 s gives windowFrames 144000 and windowSteps 30; without the option
        // windowFrames stays 0 and add() never searches.
        windowFrames = static_cast<int64_t> (std::llround (*findLoudestSeconds * rate));
        windowSteps = std::max (1, static_cast<int> (std::lround (*findLoudestSeconds * 10.0)));
    }
}

void ProgrammeMeter::add (const float* const* channels, int frames)
{
    if (frames <= 0)
        return;
    loudness.process (channels, frames);
    framesSeen += frames;

    // Each whole step ends a window of the last windowSteps steps.
    for (; windowFrames > 0 && stepsSeen < loudness.steps(); ++stepsSeen)
    {
        windowSum += loudness.stepEnergy (stepsSeen);
        if (stepsSeen >= windowSteps)
            windowSum -= loudness.stepEnergy (stepsSeen - windowSteps);
        const auto end = static_cast<int64_t> (stepsSeen + 1) * stepFrames();
        // The window must hold windowSteps steps and start at frame 0 or later; the strict > keeps
        // the earliest of equal windows. With 4800-frame steps the first candidate is step 29: end
        // 144000, start 0.
        if (stepsSeen + 1 >= windowSteps && end >= windowFrames && windowSum > loudestSum)
        {
            loudestSum = windowSum;
            loudestStart = end - windowFrames;
        }
    }
}

std::vector<double> ProgrammeMeter::stepEnergies() const
{
    std::vector<double> energies (static_cast<size_t> (loudness.steps()));
    for (int i = 0; i < loudness.steps(); ++i)
        energies[static_cast<size_t> (i)] = loudness.stepEnergy (i);
    return energies;
}

LoudnessFigures ProgrammeMeter::finish()
{
    LoudnessFigures figures;
    figures.integratedLufs = loudness.integratedLufs();
    figures.rangeLu = loudness.loudnessRangeLu();
    figures.samplePeakDbfs = toDb (loudness.samplePeak());
    // loudestSum is still -1 when no window qualified, as on a programme shorter than the window.
    figures.loudestLufs =
        loudestSum >= 0.0 ? GatedLoudness::toLufs (loudestSum / windowSteps) : -std::numeric_limits<double>::infinity();
    figures.loudestStart = framesSeen < windowFrames ? 0 : static_cast<int> (loudestStart);
    return figures;
}

PeakMeter::PeakMeter (double rate, int channels, std::optional<double> ceilingDb, std::optional<float> clampLevel)
    : numChannels (channels)
    , sampleRate (rate)
    , meter (rate, channels)
    , clamp (clampLevel)
    , mergeFrames (static_cast<int64_t> (std::ceil (overMergeSeconds * rate)))
    , sinceLastOver (std::numeric_limits<int64_t>::max())
    , at (static_cast<size_t> (channels))
{
    if (ceilingDb)
    {
        threshold = std::pow (10.0, (*ceilingDb + overToleranceDb) / 20.0);
        // One process() or flush() call writes a whole chunk or the whole flush here, so it must
        // hold the larger.
        framePeaks.resize (static_cast<size_t> (std::max (peakChunkFrames, meter.flushLength())));
    }
    figures.oversampling = meter.oversampling();
}

void PeakMeter::add (const float* const* channels, int frames)
{
    for (int done = 0; done < frames; done += peakChunkFrames)
    {
        const auto count = std::min (peakChunkFrames, frames - done);
        for (size_t ch = 0; ch < at.size(); ++ch)
            at[ch] = channels[ch] + done;
        meter.process (at.data(), count, threshold ? framePeaks.data() : nullptr);
        if (threshold)
            countOvers (framesSeen + done, count);
    }
    if (clamp)
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto* x = channels[ch];
            int64_t clamped = 0;
            for (int i = 0; i < frames; ++i)
                clamped += std::abs (x[i]) >= *clamp ? 1 : 0;
            figures.clampedSamples += clamped;
        }
    framesSeen += std::max (0, frames);
}

void PeakMeter::countOvers (int64_t start, int count)
{
    // Stretches closer than the merge distance count as one over.
    for (int i = 0; i < count; ++i)
    {
        if (framePeaks[static_cast<size_t> (i)] > *threshold)
        {
            // At 48 kHz mergeFrames is 48: an over followed by 48 or fewer frames below the
            // threshold merges with the next, while 49 start a new over.
            if (sinceLastOver > mergeFrames)
            {
                ++figures.overs;
                figures.overSeconds.push_back (static_cast<double> (start + i) / sampleRate);
            }
            sinceLastOver = 0;
        }
        else if (sinceLastOver <= mergeFrames)
            ++sinceLastOver;
    }
}

TruePeakFigures PeakMeter::finish()
{
    // The flush's frames are numbered on from framesSeen, after the last real frame.
    meter.flush (threshold ? framePeaks.data() : nullptr);
    if (threshold)
        countOvers (framesSeen, meter.flushLength());
    figures.truePeakDbtp = toDb (meter.truePeak());
    return figures;
}
} // namespace zor::host
