/*
 * Streaming counterparts of the whole-buffer measurements: callers feed a buffer in ranges through
 * add, then call finish. ProgrammeMeter feeds libebur128 in 0.1 s steps for integrated loudness,
 * range and sample peak, and finds the loudest window from a ring of per-step energies. PeakMeter
 * runs the true-peak meter in 4096-frame chunks, counts overs from per-frame peaks when a ceiling
 * is set, and counts samples at or above a clamp level. Step position and the distance between
 * overs carry over from one add to the next, so ranges must follow one another in order.
 */
#include "Meters.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zor::host
{
namespace
{
// The chunk size is also the least number of per-frame peak slots.
constexpr int peakChunkFrames = 4096;

double toDb (double linear)
{
    return linear > 0.0 ? 20.0 * std::log10 (linear) : -std::numeric_limits<double>::infinity();
}

// Inverts LUFS = -0.691 + 10 log10(energy): -23 LUFS gives about 0.00587. A non-finite reading,
// such as a silent step, adds no energy.
double lufsToEnergy (double lufs) { return std::isfinite (lufs) ? std::pow (10.0, (lufs + 0.691) / 10.0) : 0.0; }
} // namespace

ProgrammeMeter::ProgrammeMeter (const juce::AudioBuffer<float>& a, double rate,
                                std::optional<double> findLoudestSeconds)
    : audio (a)
    , sampleRate (rate)
    , st (makeEbur128 (a.getNumChannels(), rate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK))
    , interleaver (a)
    , hop (static_cast<int> ((static_cast<unsigned long> (rate) + 5) / 10))
    , loudestLufs (-std::numeric_limits<double>::infinity())
{
    if (findLoudestSeconds)
    {
        windowFrames = static_cast<int> (std::lround (*findLoudestSeconds * rate));
        // For a 3 s window, this gives 30 steps.
        windowHops = static_cast<int> (std::lround (*findLoudestSeconds * 10.0));
        hopEnergies.assign (static_cast<size_t> (std::max (windowHops, 1)), 0.0);
    }
}

void ProgrammeMeter::add (int from, int to)
{
    // Split at the 0.1 s steps, where the loudest stretch is looked for.
    while (from < to)
    {
        // Pieces never cross a step boundary. With 4800-frame steps, 1000 frames already filled
        // and 10000 new frames, the pieces are 3800, 4800 and 1400.
        const auto end = std::min (to, from + (hop - hopFilled));
        addHop (from, end);
        from = end;
    }
}

void ProgrammeMeter::addHop (int from, int to)
{
    if (st == nullptr)
        return;
    const auto count = to - from;
    ebur128_add_frames_float (st.get(), interleaver.frames (from, count), static_cast<size_t> (count));
    hopFilled += count;
    const auto wholeStep = hopFilled == hop;
    if (wholeStep)
        hopFilled = 0;
    // Without a search, or for a partial step before the end of the file, there is nothing more to
    // measure.
    if (windowFrames == 0 || (! wholeStep && to < audio.getNumSamples()))
        return;

    if (wholeStep)
    {
        // A whole step: its energy joins the last windowHops - 1, whose mean is
        // the loudness of the window that ends here.
        double lufs = 0.0;
        ebur128_loudness_window (st.get(), 100, &lufs);
        // The 100 ms window is this step's loudness, stored in a ring of windowHops energies.
        hopEnergies[static_cast<size_t> (hopsDone % windowHops)] = lufsToEnergy (lufs);
        ++hopsDone;
        // A window is compared only once the ring is full. For a 3 s window at 48 kHz, the first
        // comparison is after step 30, with to = 144000 and start 0.
        if (to >= windowFrames && hopsDone >= windowHops)
        {
            double sum = 0.0;
            for (const auto e : hopEnergies)
                sum += e;
            if (sum > loudestEnergy)
            {
                loudestEnergy = sum;
                // Energies are compared as sums. Their mean is converted back to LUFS only for the
                // report.
                loudestLufs = sum > 0.0 ? -0.691 + 10.0 * std::log10 (sum / windowHops)
                                        : -std::numeric_limits<double>::infinity();
                loudestStart = to - windowFrames;
            }
        }
        return;
    }

    // The file ends inside a step: that last window is measured as it stands.
    if (to >= windowFrames)
    {
        double lufs = 0.0;
        if (ebur128_loudness_window (st.get(), static_cast<unsigned long> (windowHops * 100), &lufs) == EBUR128_SUCCESS
            && lufs > loudestLufs)
        {
            loudestLufs = lufs;
            loudestStart = to - windowFrames;
        }
    }
}

LoudnessFigures ProgrammeMeter::finish()
{
    LoudnessFigures figures;
    if (st == nullptr)
        return figures;
    ebur128_loudness_global (st.get(), &figures.integratedLufs);
    ebur128_loudness_range (st.get(), &figures.rangeLu);
    double samplePeak = 0.0;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        double p = 0.0;
        ebur128_sample_peak (st.get(), static_cast<unsigned int> (ch), &p);
        samplePeak = std::max (samplePeak, p);
    }
    figures.samplePeakDbfs = toDb (samplePeak);
    figures.loudestLufs = loudestLufs;
    // Audio shorter than the window reports a start of 0.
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
        // The buffer is sized to hold both a full chunk and the meter's flush.
        framePeaks.resize (static_cast<size_t> (std::max (peakChunkFrames, meter.flushLength())));
    }
    figures.oversampling = meter.oversampling();
}

void PeakMeter::add (int from, int to)
{
    for (int start = from; start < to; start += peakChunkFrames)
    {
        const auto count = std::min (peakChunkFrames, to - start);
        // Mono audio passes channel 0 as both channels.
        const float* channels[2] = { audio.getReadPointer (0, start),
                                     audio.getReadPointer (audio.getNumChannels() > 1 ? 1 : 0, start) };
        meter.process (channels, count, threshold ? framePeaks.data() : nullptr);
        if (threshold)
            countOvers (start, count);
    }
    // Counts samples whose magnitude is at or above the clamp level, across all channels of the
    // range.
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
            // A new over is counted only after more than mergeFrames quiet frames; a closer one
            // extends the current over.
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
    // The flush drains the meter's remaining frames. Their overs are timed from the end of the
    // audio onward.
    meter.flush (threshold ? framePeaks.data() : nullptr);
    if (threshold)
        countOvers (audio.getNumSamples(), meter.flushLength());
    figures.truePeakDbtp = toDb (meter.truePeak());
    return figures;
}
} // namespace zor::host
