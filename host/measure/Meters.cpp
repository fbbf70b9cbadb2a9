#include "measure/Meters.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zor::host
{
namespace
{
constexpr int peakChunkFrames = 4096;

double toDb (double linear)
{
    return linear > 0.0 ? 20.0 * std::log10 (linear) : -std::numeric_limits<double>::infinity();
}

} // namespace

ProgrammeMeter::ProgrammeMeter (const juce::AudioBuffer<float>& a, double rate,
                                std::optional<double> findLoudestSeconds)
    : audio (a)
    , loudness (rate, a.getNumChannels(), a.getNumSamples() / rate + 1.0)
{
    if (findLoudestSeconds)
    {
        windowFrames = static_cast<int> (std::lround (*findLoudestSeconds * rate));
        windowSteps = std::max (1, static_cast<int> (std::lround (*findLoudestSeconds * 10.0)));
    }
}

void ProgrammeMeter::add (int from, int to)
{
    if (to <= from)
        return;
    const float* channels[2] = { audio.getReadPointer (0, from),
                                 audio.getReadPointer (audio.getNumChannels() > 1 ? 1 : 0, from) };
    loudness.process (channels, to - from);

    // Each whole step ends a window of the last windowSteps steps.
    for (; windowFrames > 0 && stepsSeen < loudness.steps(); ++stepsSeen)
    {
        windowSum += loudness.stepEnergy (stepsSeen);
        if (stepsSeen >= windowSteps)
            windowSum -= loudness.stepEnergy (stepsSeen - windowSteps);
        const auto end = (stepsSeen + 1) * loudness.stepFrames();
        if (stepsSeen + 1 >= windowSteps && end >= windowFrames && windowSum > loudestSum)
        {
            loudestSum = windowSum;
            loudestStart = end - windowFrames;
        }
    }
}

LoudnessFigures ProgrammeMeter::finish()
{
    LoudnessFigures figures;
    figures.integratedLufs = loudness.integratedLufs();
    figures.rangeLu = loudness.loudnessRangeLu();
    figures.samplePeakDbfs = toDb (loudness.samplePeak());
    figures.loudestLufs =
        loudestSum >= 0.0 ? GatedLoudness::toLufs (loudestSum / windowSteps) : -std::numeric_limits<double>::infinity();
    figures.loudestStart = audio.getNumSamples() < windowFrames ? 0 : loudestStart;
    return figures;
}

PeakMeter::PeakMeter (const juce::AudioBuffer<float>& a, double rate, std::optional<double> ceilingDb,
                      std::optional<float> clampLevel)
    : audio (a)
    , sampleRate (rate)
    , meter (rate, a.getNumChannels())
    , clamp (clampLevel)
    , mergeFrames (static_cast<int64_t> (std::ceil (overMergeSeconds * rate)))
    , sinceLastOver (std::numeric_limits<int64_t>::max())
{
    if (ceilingDb)
    {
        threshold = std::pow (10.0, (*ceilingDb + overToleranceDb) / 20.0);
        framePeaks.resize (static_cast<size_t> (std::max (peakChunkFrames, meter.flushLength())));
    }
    figures.oversampling = meter.oversampling();
}

void PeakMeter::add (int from, int to)
{
    for (int start = from; start < to; start += peakChunkFrames)
    {
        const auto count = std::min (peakChunkFrames, to - start);
        const float* channels[2] = { audio.getReadPointer (0, start),
                                     audio.getReadPointer (audio.getNumChannels() > 1 ? 1 : 0, start) };
        meter.process (channels, count, threshold ? framePeaks.data() : nullptr);
        if (threshold)
            countOvers (start, count);
    }
    if (clamp)
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            const auto* x = audio.getReadPointer (ch, from);
            int64_t clamped = 0;
            for (int i = 0; i < to - from; ++i)
                clamped += std::abs (x[i]) >= *clamp ? 1 : 0;
            figures.clampedSamples += clamped;
        }
}

void PeakMeter::countOvers (int start, int count)
{
    // Stretches closer than the merge distance count as one over.
    for (int i = 0; i < count; ++i)
    {
        if (framePeaks[static_cast<size_t> (i)] > *threshold)
        {
            if (sinceLastOver > mergeFrames)
            {
                ++figures.overs;
                figures.overSeconds.push_back ((start + i) / sampleRate);
            }
            sinceLastOver = 0;
        }
        else if (sinceLastOver <= mergeFrames)
            ++sinceLastOver;
    }
}

TruePeakFigures PeakMeter::finish()
{
    meter.flush (threshold ? framePeaks.data() : nullptr);
    if (threshold)
        countOvers (audio.getNumSamples(), meter.flushLength());
    figures.truePeakDbtp = toDb (meter.truePeak());
    return figures;
}
} // namespace zor::host
