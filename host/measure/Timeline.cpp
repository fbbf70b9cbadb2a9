/*
 * Builds per-step curves of a programme for plotting: the 3 s short-term loudness at each whole
 * 100 ms step of a GatedLoudness and, optionally, each step's highest true peak. TimelineMeter
 * takes chunks in frame order. The true-peak meter's frame peaks lag by its latency, so keepPeaks
 * maps each back to its own step. finish() flushes the meter and trims the peaks to the loudness
 * steps.
 */
#include "measure/Timeline.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zor::host
{
namespace
{
constexpr int shortTermSteps = 30; // 3 s of 100 ms steps
constexpr int peakChunkFrames = 4096;

std::vector<double> shortTermCurve (const GatedLoudness& loudness)
{
    std::vector<double> curve (static_cast<size_t> (loudness.steps()));
    double sum = 0.0;
    for (int i = 0; i < loudness.steps(); ++i)
    {
        sum += loudness.stepEnergy (i);
        // Until 30 steps are in, the sum is still divided by 30, so the first 2.9 s read as if
        // silence came before; step 0 gives toLufs (e0 / 30).
        if (i >= shortTermSteps)
            sum -= loudness.stepEnergy (i - shortTermSteps);
        // A running sum can drift a hair below zero once loud steps leave it.
        curve[static_cast<size_t> (i)] = GatedLoudness::toLufs (std::max (0.0, sum) / shortTermSteps);
    }
    return curve;
}
} // namespace

TimelineMeter::TimelineMeter (double rate, int channels, double expectedSeconds, bool withTruePeak)
    : sampleRate (rate)
    , loudness (rate, channels, expectedSeconds)
{
    if (! withTruePeak)
        return;
    truePeak.emplace (rate, channels);
    framePeaks.resize (static_cast<size_t> (std::max (peakChunkFrames, truePeak->flushLength())));
    // As GatedLoudness reserves its own: past a day the list grows instead.
    stepPeaks.reserve (
        static_cast<size_t> (std::ceil (std::min (expectedSeconds, 86400.0) * rate / loudness.stepFrames())) + 1);
    at.resize (static_cast<size_t> (channels));
}

void TimelineMeter::add (const float* const* channels, int frames)
{
    if (frames <= 0)
        return;
    loudness.process (channels, frames);
    if (! truePeak)
        return;
    for (int done = 0; done < frames; done += peakChunkFrames)
    {
        const auto count = std::min (peakChunkFrames, frames - done);
        for (size_t ch = 0; ch < at.size(); ++ch)
            at[ch] = channels[ch] + done;
        // keepPeaks reads these count entries before the next chunk overwrites them.
        truePeak->process (at.data(), count, framePeaks.data());
        keepPeaks (count);
    }
}

void TimelineMeter::keepPeaks (int count)
{
    // Each frame's peak becomes known latency() frames after the frame itself.
    const auto latency = truePeak->latency();
    const auto stepFrames = loudness.stepFrames();
    for (int i = 0; i < count; ++i, ++framesKnown)
    {
        // The first latency peaks come before frame 0 of the programme, so they are skipped.
        if (framesKnown < latency)
            continue;
        const auto step = static_cast<size_t> ((framesKnown - latency) / stepFrames);
        // The step rises by at most one per frame, starting at 0, so appending is enough.
        if (step == stepPeaks.size())
            stepPeaks.push_back (0.0f);
        stepPeaks[step] = std::max (stepPeaks[step], framePeaks[static_cast<size_t> (i)]);
    }
}

Timeline TimelineMeter::finish()
{
    Timeline timeline;
    timeline.stepSeconds = loudness.stepFrames() / sampleRate;
    timeline.shortTermLufs = shortTermCurve (loudness);
    if (! truePeak)
        return timeline;

    // The flush brings in the last peaks; those past the last whole step are dropped.
    truePeak->flush (framePeaks.data());
    keepPeaks (truePeak->flushLength());
    // Where fewer steps got peaks than the loudness has, the list is padded with 0, which reads
    // -infinity.
    stepPeaks.resize (timeline.shortTermLufs.size(), 0.0f);
    timeline.truePeakDbtp.resize (stepPeaks.size());
    std::transform (stepPeaks.begin(), stepPeaks.end(), timeline.truePeakDbtp.begin(),
                    [] (float peak) {
                        return peak > 0.0f ? 20.0 * std::log10 (static_cast<double> (peak))
                                           : -std::numeric_limits<double>::infinity();
                    });
    return timeline;
}

Timeline measureTimeline (const juce::AudioBuffer<float>& audio, double sampleRate, bool withTruePeak)
{
    // Passing the duration as expectedSeconds reserves the step lists for the whole buffer.
    TimelineMeter meter (sampleRate, audio.getNumChannels(), audio.getNumSamples() / sampleRate, withTruePeak);
    meter.add (audio.getArrayOfReadPointers(), audio.getNumSamples());
    return meter.finish();
}
} // namespace zor::host
