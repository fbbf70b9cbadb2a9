/*
 * Reads short segments of IN, renders each through its own offline instance of the chain, and from
 * what the chain did there predicts the figures of a whole render. read() must come first: it
 * checks the steps, asks chooseSegments where to listen, and keeps each segment's audio with a
 * pre-roll before it and a short post-roll after it. predict() plays the segments on up to two
 * threads and measures each 100 ms step. It pools the steps by the loudness around them into a
 * LevelMap, scales each section by how far its own heard steps stray from the map, and then
 * predicts every step of IN. PassCorrection carries the gap between predicted and rendered figures
 * from one pass to the next, and estimateGain runs a GainSearch on the corrected predictions.
 */
#include "render/SegmentEstimate.h"

#include "measure/GatedLoudness.h"
#include "measure/TruePeakMeter.h"
#include "render/GainSearch.h"

#include "Params.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <thread>

namespace zor::host
{
namespace
{
// Rendered before each segment but never measured; read() rounds it up to whole steps, and a
// segment near IN's start gets only as much as lies before it.
constexpr double preRollSeconds = 0.5;
// Past the limiter's 2 ms look-ahead and the true-peak meter's latency, so that
// the segment's last frames are limited and measured as in the whole render.
constexpr double postRollSeconds = 0.02;
// The true-peak meter's history filled before the segment, so that it does not
// read a jump from silence.
constexpr int meterWarmFrames = 64;
// Width of a LevelMap bin: a step at -14.3 LUFS falls in bin floor(-14.3) = -15.
constexpr double binDb = 1.0;
// Width of the window in levelsAround: with 0.1 s steps it is 10 steps, 5 before the step and 4
// after it.
constexpr double levelSeconds = 1.0;
constexpr size_t depths = zor::ChainActivity::depthsDb.size();

// A zero peak gives minus infinity, which PassCorrection::then skips as not finite.
double toDb (double linear)
{
    return linear > 0.0 ? 20.0 * std::log10 (linear) : -std::numeric_limits<double>::infinity();
}

// What the chain did over one 100 ms step of a segment.
struct StepReading
{
    // inEnergy is copied from IN's steps; outEnergy is measured by GatedLoudness on the rendered
    // output.
    double inEnergy = 0.0, outEnergy = 0.0;
    double level = 0.0; // IN's loudness around the step, LUFS
    // The divisor that turns the limiter and compressor sums into per-frame rates for the
    // LevelMap.
    double frames = 0.0; // of the blocks whose middle falls in the step
    std::array<double, depths> beyond {};
    double compressorDb = 0.0;
    // clamped counts samples per channel, so a stereo frame clamped on both sides counts twice;
    // overs counts over events that begin in the step.
    double clamped = 0.0, overs = 0.0;
};

// Steps index j here is IN's step firstStep + j.
struct SegmentReading
{
    int firstStep = 0;
    bool peakOnly = false;
    std::vector<StepReading> steps;
    // Taken over the measured frames only, not over the pre-roll.
    double truePeak = 0.0, samplePeak = 0.0; // linear
    float limiterLargestDb = 0.0f;
    int oversampling = 1;
};

// The ceiling as the limiter's final clamp holds it, and the level an over passes.
struct Ceilings
{
    // Linear, from the instance's ceiling parameter.
    float clamp = 1.0f;
    // Linear, from the loop's ceiling plus overToleranceDb.
    double over = 1.0;
};

// Any thread, each with an instance of its own: one segment rendered and measured step by step.
SegmentReading readSegment (OfflineInstance& instance, const SegmentEstimate::Segment& segment, const InputSteps& in,
                            const std::vector<double>& levels, Ceilings ceilings)
{
    const auto& audio = segment.audio;
    const auto channels = audio.getNumChannels();
    const auto frames = audio.getNumSamples();
    const auto stepFrames = in.stepFrames;
    // The end of the segment's own steps; the post-roll after it is rendered but not measured for
    // loudness or clamping.
    const auto measuredEnd = segment.preRollFrames + segment.steps * stepFrames;
    juce::AudioBuffer<float> out (channels, frames);

    SegmentReading reading;
    reading.firstStep = segment.firstStep;
    reading.peakOnly = segment.peakOnly;
    reading.steps.resize (static_cast<size_t> (segment.steps));
    for (int j = 0; j < segment.steps; ++j)
    {
        reading.steps[static_cast<size_t> (j)].inEnergy = in.energies[static_cast<size_t> (segment.firstStep + j)];
        reading.steps[static_cast<size_t> (j)].level = levels[static_cast<size_t> (segment.firstStep + j)];
    }

    // Each block's activity goes to the step its middle falls in.
    auto& processor = instance.linked();
    // A block's middle is counted from the end of the pre-roll. With stepFrames 4800, a pre-roll
    // of 24000 and a block at 24000 of 512 frames, the middle is 256, which is step 0. Blocks
    // whose middle lies in the pre-roll or post-roll are dropped, and so is their largest limiter
    // gain.
    instance.render (audio, out,
                     [&] (int64_t first, int count)
                     {
                         const auto middle = static_cast<int> (first) + count / 2 - segment.preRollFrames;
                         if (middle < 0 || middle >= segment.steps * stepFrames)
                             return;
                         const auto& a = processor.lastBlockActivity();
                         auto& step = reading.steps[static_cast<size_t> (middle / stepFrames)];
                         step.frames += static_cast<double> (a.frames);
                         for (size_t k = 0; k < depths; ++k)
                             step.beyond[k] += static_cast<double> (a.limiterFramesBeyond[k]);
                         step.compressorDb += a.compressorSumDb;
                         reading.limiterLargestDb = std::max (reading.limiterLargestDb, a.limiterLargestDb);
                     });

    // OUT's steps on IN's grid: the pre-roll is a whole number of steps.
    GatedLoudness loudness (in.sampleRate, channels, measuredEnd / in.sampleRate + 1.0);
    // Loudness is measured from the buffer's start, pre-roll included, so OUT's steps are offset
    // by the pre-roll's whole steps: a 5-step pre-roll puts step j at 5 + j.
    loudness.process (out.getArrayOfReadPointers(), measuredEnd);
    const auto firstOut = segment.preRollFrames / stepFrames;
    for (int j = 0; j < segment.steps; ++j)
        reading.steps[static_cast<size_t> (j)].outEnergy = loudness.stepEnergy (firstOut + j);

    // Clamped samples, step by step.
    for (int ch = 0; ch < channels; ++ch)
    {
        const auto* x = out.getReadPointer (ch);
        for (int i = segment.preRollFrames; i < measuredEnd; ++i)
            if (std::abs (x[i]) >= ceilings.clamp)
                reading.steps[static_cast<size_t> ((i - segment.preRollFrames) / stepFrames)].clamped += 1.0;
        // The sample peak is taken only over the measured frames, per channel.
        reading.samplePeak = std::max (
            reading.samplePeak,
            static_cast<double> (out.getMagnitude (ch, segment.preRollFrames, measuredEnd - segment.preRollFrames)));
    }

    // The true peak and the overs over the segment's frames and the points the
    // meter finds between them; at the end of IN, what they ring into after it.
    TruePeakMeter meter (in.sampleRate, channels);
    reading.oversampling = meter.oversampling();
    // Up to meterWarmFrames of pre-roll go into the meter first; a segment at IN's start has no
    // pre-roll and so gets no warm-up.
    const auto warm = std::min (meterWarmFrames, segment.preRollFrames);
    const auto from = segment.preRollFrames - warm;
    // Away from IN's end, the meter's latency is added so that the outputs owed to the segment's
    // last frames are read; at IN's end the post-roll is the whole buffer, and the meter is
    // flushed.
    const auto peakEnd = segment.endsFile ? frames : std::min (frames, measuredEnd + meter.latency());
    // Sized for the flush; cut back when there is none.
    std::vector<float> framePeaks (static_cast<size_t> (peakEnd - from + meter.flushLength()), 0.0f);
    // For mono both pointers read channel 0.
    std::array<const float*, 2> pointers { out.getReadPointer (0, from),
                                           out.getReadPointer (std::min (1, channels - 1), from) };
    meter.process (pointers.data(), peakEnd - from, framePeaks.data());
    if (segment.endsFile)
        meter.flush (framePeaks.data() + (peakEnd - from));
    else
        framePeaks.resize (static_cast<size_t> (peakEnd - from));
    // Overs closer together than mergeFrames count as one.
    const auto mergeFrames = static_cast<int> (std::ceil (overMergeSeconds * in.sampleRate));
    // Starts past mergeFrames so that the first over counts; it then stops rising just past
    // mergeFrames and so cannot overflow.
    int sinceOver = std::numeric_limits<int>::max();
    for (size_t i = static_cast<size_t> (warm); i < framePeaks.size(); ++i)
    {
        const auto peak = static_cast<double> (framePeaks[i]);
        reading.truePeak = std::max (reading.truePeak, peak);
        if (peak > ceilings.over)
        {
            if (sinceOver > mergeFrames)
            {
                // An over in the latency or flush tail falls past the measured frames and is
                // counted in the last step.
                const auto step = std::min (static_cast<int> (i) - warm, segment.steps * stepFrames - 1) / stepFrames;
                reading.steps[static_cast<size_t> (step)].overs += 1.0;
            }
            sinceOver = 0;
        }
        else if (sinceOver <= mergeFrames)
            ++sinceOver;
    }
    return reading;
}

// How the chain treats a step of IN at a given loudness: pooled over the
// segments' steps in bins of binDb, between which it is interpolated.
class LevelMap
{
public:
    // A std::map keeps the bins in rising order, so points come out sorted by loudness, as at()
    // needs.
    explicit LevelMap (const std::vector<SegmentReading>& readings)
    {
        std::map<int, Pooled> bins;
        for (const auto& r : readings)
            for (const auto& s : r.steps)
                // A faint step after hours of loud ones may sum to nothing around it.
                if (! r.peakOnly && s.inEnergy > 0.0 && s.frames > 0.0 && std::isfinite (s.level))
                {
                    // Bins go by the loudness around the step, not by the step's own.
                    const auto lufs = s.level;
                    auto& b = bins[static_cast<int> (std::floor (lufs / binDb))];
                    b.lufs += lufs;
                    b.steps += 1.0;
                    b.in += s.inEnergy;
                    b.out += s.outEnergy;
                    b.frames += s.frames;
                    for (size_t k = 0; k < depths; ++k)
                        b.beyond[k] += s.beyond[k];
                    b.compressorDb += s.compressorDb;
                    b.clamped += s.clamped;
                    b.overs += s.overs;
                }
        for (const auto& [key, b] : bins)
        {
            Point p;
            // A bin's point sits at the mean level of its steps, not at its edge, so points rise
            // strictly and no two share a level.
            p.lufs = b.lufs / b.steps;
            // in is positive, because only steps with input energy were pooled; an out of zero
            // becomes -200 dB.
            p.gainDb = b.out > 0.0 ? 10.0 * std::log10 (b.out / b.in) : -200.0;
            for (size_t k = 0; k < depths; ++k)
                p.beyondPerFrame[k] = b.beyond[k] / b.frames;
            p.compressorDbPerFrame = b.compressorDb / b.frames;
            p.clampedPerStep = b.clamped / b.steps;
            p.oversPerStep = b.overs / b.steps;
            points.push_back (p);
        }
    }

    // Empty when no step qualified, for instance when only peak segments were read; at() must not
    // be called then.
    bool empty() const noexcept { return points.empty(); }

    struct Point
    {
        double lufs = 0.0, gainDb = 0.0;
        std::array<double, depths> beyondPerFrame {};
        double compressorDbPerFrame = 0.0, clampedPerStep = 0.0, oversPerStep = 0.0;
    };

    // Held flat beyond the loudest and the quietest step heard.
    Point at (double lufs) const
    {
        if (lufs <= points.front().lufs)
            return points.front();
        if (lufs >= points.back().lufs)
            return points.back();
        // Between the first and the last point upper_bound finds an inner point. With points at
        // -20.5 and -19.5, a query of -20.0 gives t = 0.5, the halfway point of each figure.
        const auto upper =
            std::upper_bound (points.begin(), points.end(), lufs, [] (double v, const Point& p) { return v < p.lufs; });
        const auto& a = *(upper - 1);
        const auto& b = *upper;
        const auto t = (lufs - a.lufs) / (b.lufs - a.lufs);
        const auto mix = [t] (double x, double y) { return x + t * (y - x); };
        Point p;
        p.lufs = lufs;
        p.gainDb = mix (a.gainDb, b.gainDb);
        for (size_t k = 0; k < depths; ++k)
            p.beyondPerFrame[k] = mix (a.beyondPerFrame[k], b.beyondPerFrame[k]);
        p.compressorDbPerFrame = mix (a.compressorDbPerFrame, b.compressorDbPerFrame);
        p.clampedPerStep = mix (a.clampedPerStep, b.clampedPerStep);
        p.oversPerStep = mix (a.oversPerStep, b.oversPerStep);
        return p;
    }

private:
    struct Pooled
    {
        double lufs = 0.0, steps = 0.0, in = 0.0, out = 0.0, frames = 0.0;
        std::array<double, depths> beyond {};
        double compressorDb = 0.0, clamped = 0.0, overs = 0.0;
    };

    std::vector<Point> points; // by loudness
};

// The loudness of the second around each step, which the chain's gain follows
// more than the step's own: the compressor releases over 200 ms, so a quiet
// step between two hits is turned down with them.
std::vector<double> levelsAround (const std::vector<double>& energies, double stepSeconds)
{
    // The window shrinks at IN's edges, and the mean is then taken over the steps that are left.
    const auto width = std::max (1, static_cast<int> (std::lround (levelSeconds / stepSeconds)));
    const auto before = width / 2, after = width - before - 1;
    const auto n = static_cast<int> (energies.size());
    std::vector<double> sums (energies.size() + 1, 0.0);
    for (int i = 0; i < n; ++i)
        sums[static_cast<size_t> (i + 1)] = sums[static_cast<size_t> (i)] + energies[static_cast<size_t> (i)];
    std::vector<double> levels (energies.size());
    for (int i = 0; i < n; ++i)
    {
        const auto from = std::max (0, i - before), to = std::min (n, i + after + 1);
        // The window's mean energy, read as loudness.
        levels[static_cast<size_t> (i)] = GatedLoudness::toLufs (
            std::max (0.0, sums[static_cast<size_t> (to)] - sums[static_cast<size_t> (from)]) / (to - from));
    }
    return levels;
}
} // namespace

// Leaves no segments and no sections when it fails, so that a failed read cannot leave part of a
// set behind.
juce::Result SegmentEstimate::read (InputSteps steps, const ReadFrames& readFrames)
{
    segments.clear();
    sections.clear();
    const auto fail = [this] (juce::Result r)
    {
        segments.clear();
        sections.clear();
        return r;
    };
    if (steps.channels < 1 || steps.channels > 2)
        return juce::Result::fail ("the estimate takes mono or stereo, not " + juce::String (steps.channels)
                                   + " channels");
    // The steps must fit in the file: 100 steps of 4800 frames need at least 480000 frames.
    if (steps.stepFrames <= 0 || static_cast<int64_t> (steps.energies.size()) * steps.stepFrames > steps.frames)
        return juce::Result::fail ("the steps do not fit the file");
    try
    {
        // The segments are measured on the render's threads, where a rate the meter refuses could not be told.
        GatedLoudness probe (steps.sampleRate, steps.channels, 0.0);
    }
    catch (const std::invalid_argument& e)
    {
        return juce::Result::fail (e.what());
    }
    in = std::move (steps);

    // At 48 kHz with 4800-frame steps, this is 0.5 × 48000 / 4800 = 5 steps.
    const auto preRollSteps = static_cast<int> (std::ceil (preRollSeconds * in.sampleRate / in.stepFrames));
    // At 48 kHz this is 960 frames.
    const auto postRoll = static_cast<int64_t> (std::ceil (postRollSeconds * in.sampleRate));
    auto chosen = chooseSegments (in.energies, in.stepFrames / in.sampleRate,
                                  segmentsFor (static_cast<double> (in.frames) / in.sampleRate));
    sections = std::move (chosen.sections);
    // Kept for the whole of IN, so that predict() can map the steps that were never rendered.
    levels = levelsAround (in.energies, in.stepFrames / in.sampleRate);
    const auto readSpan = [&] (const StepSpan& span, bool peakOnly)
    {
        Segment s;
        s.firstStep = span.firstStep;
        s.steps = span.steps;
        s.peakOnly = peakOnly;
        // A segment at step 0 has no pre-roll.
        s.preRollFrames = std::min (preRollSteps, span.firstStep) * in.stepFrames;
        s.start = static_cast<int64_t> (span.firstStep) * in.stepFrames - s.preRollFrames;
        // Capped at IN's end; a segment that reaches it is flushed through the meter.
        const auto end = std::min (in.frames, static_cast<int64_t> (span.end()) * in.stepFrames + postRoll);
        s.endsFile = end == in.frames;
        s.audio.setSize (in.channels, static_cast<int> (end - s.start));
        // On failure the segment is dropped and fail() then clears all the others.
        const auto read = readFrames (s.start, s.audio);
        if (read.wasOk())
            segments.push_back (std::move (s));
        return read;
    };
    // Read in IN's order: a reader that cannot seek (a long FLAC) then decodes it once.
    std::vector<std::pair<StepSpan, bool>> spans;
    for (const auto& span : chosen.windows)
        spans.emplace_back (span, false);
    for (const auto& span : chosen.peaks)
        spans.emplace_back (span, true);
    // Stable, so that a window and a peak span with the same start keep their order: window first.
    std::stable_sort (spans.begin(), spans.end(),
                      [] (const auto& a, const auto& b) { return a.first.firstStep < b.first.firstStep; });
    for (const auto& [span, peakOnly] : spans)
        if (auto r = readSpan (span, peakOnly); r.failed())
            return fail (r);
    // The earliest goes first on a fresh instance: at IN's start it has no pre-roll.
    std::sort (segments.begin(), segments.end(), [] (const Segment& x, const Segment& y) { return x.start < y.start; });
    return juce::Result::ok();
}

// Counts the pre-roll and post-roll frames too, since they are rendered as well.
int64_t SegmentEstimate::renderedFrames() const noexcept
{
    int64_t frames = 0;
    for (const auto& s : segments)
        frames += s.audio.getNumSamples();
    return frames;
}

PassFigures SegmentEstimate::predict (const juce::MemoryBlock& state, const LoopSettings& settings) const
{
    PassFigures figures;
    // Minus infinity stays as the answer when there are no segments, or when the map is empty.
    figures.out.integratedLufs = -std::numeric_limits<double>::infinity();
    figures.out.truePeakDbtp = figures.out.samplePeakDbfs = -std::numeric_limits<double>::infinity();
    figures.activity.frames = static_cast<uint64_t> (in.frames);

    // Made, and given the state, here; played on two threads, half the segments each.
    const auto made = [&]
    {
        // Each call makes a new instance with the given state. The first plays the even segments
        // and gives the gain and ceiling; a second plays the odd ones.
        auto instance = OfflineInstance::linkedIn (in.channels, in.sampleRate, settings.blockSize);
        jassert (instance != nullptr); // mono or stereo, as read() checked
        instance->restoreState (state);
        return instance;
    };
    auto first = made();
    figures.gainDb = first->linked().computedGainDb.load();
    figures.ceilingDb = first->parameter (Params::ceiling);
    if (segments.empty())
        return figures;

    const Ceilings ceilings { std::pow (10.0f, figures.ceilingDb / 20.0f),
                              std::pow (10.0, (settings.ceilingDb + overToleranceDb) / 20.0) };
    std::vector<SegmentReading> readings (segments.size());
    {
        std::unique_ptr<OfflineInstance> second;
        std::thread helper;
        // Each thread writes only its own indices of readings, and both are joined before readings
        // is read.
        if (segments.size() > 1)
        {
            second = made();
            helper = std::thread (
                [&]
                {
                    for (size_t i = 1; i < segments.size(); i += 2)
                        readings[i] = readSegment (*second, segments[i], in, levels, ceilings);
                });
        }
        for (size_t i = 0; i < segments.size(); i += 2)
            readings[i] = readSegment (*first, segments[i], in, levels, ceilings);
        if (helper.joinable())
            helper.join();
    }

    double truePeak = 0.0, samplePeak = 0.0;
    for (const auto& r : readings)
    {
        truePeak = std::max (truePeak, r.truePeak);
        samplePeak = std::max (samplePeak, r.samplePeak);
        figures.activity.limiterLargestDb = std::max (figures.activity.limiterLargestDb, r.limiterLargestDb);
        // Taken from the last reading.
        figures.out.truePeakOversampling = r.oversampling;
    }
    figures.out.truePeakDbtp = toDb (truePeak);
    figures.out.samplePeakDbfs = toDb (samplePeak);

    const LevelMap map (readings);
    // The peaks are kept even when no step could be mapped.
    if (map.empty())
        return figures;

    // Each section's offset from the map, where its own segments heard it.
    std::vector<int> sectionOf (in.energies.size(), 0);
    for (size_t k = 0; k < sections.size(); ++k)
        std::fill_n (sectionOf.begin() + sections[k].firstStep, sections[k].steps, static_cast<int> (k));
    // heard is what the section's rendered steps gave; mapped is what the map would have predicted
    // for those same steps.
    std::vector<double> heard (sections.size(), 0.0), mapped (sections.size(), 0.0);
    for (const auto& r : readings)
        for (size_t j = 0; ! r.peakOnly && j < r.steps.size(); ++j)
            if (const auto& s = r.steps[j]; s.inEnergy > 0.0)
            {
                const auto k = static_cast<size_t> (sectionOf[static_cast<size_t> (r.firstStep) + j]);
                heard[k] += s.outEnergy;
                mapped[k] += s.inEnergy * std::pow (10.0, map.at (s.level).gainDb / 10.0);
            }
    // Sections that went unheard keep 1. Heard 1.2 against mapped 1.0 gives 1.2, about +0.8 dB, on
    // that section's unrendered steps.
    std::vector<double> offset (sections.size(), 1.0);
    for (size_t k = 0; k < sections.size(); ++k)
        if (heard[k] > 0.0 && mapped[k] > 0.0)
            offset[k] = heard[k] / mapped[k];

    // The steps rendered are taken as they were heard, the others as the map has them.
    std::vector<const StepReading*> heardAt (in.energies.size(), nullptr);
    // Where two segments share a step, the earlier one in segments gives it; peak-only steps count
    // as heard here, although they are not used for the map or the offsets.
    for (const auto& r : readings)
        for (size_t j = 0; j < r.steps.size(); ++j)
            if (auto*& at = heardAt[static_cast<size_t> (r.firstStep) + j]; at == nullptr)
                at = &r.steps[j];
    std::vector<double> predicted (in.energies.size(), 0.0);
    std::array<double, depths> beyond {};
    double compressorDb = 0.0, clamped = 0.0, overs = 0.0;
    for (size_t i = 0; i < in.energies.size(); ++i)
    {
        const auto e = in.energies[i];
        if (const auto* h = heardAt[i])
        {
            predicted[i] = h->outEnergy;
            for (size_t k = 0; k < depths; ++k)
                beyond[k] += h->beyond[k];
            compressorDb += h->compressorDb;
            clamped += h->clamped;
            overs += h->overs;
            continue;
        }
        if (e <= 0.0)
            continue; // silence: nothing for the chain to do
        const auto p = map.at (levels[i]);
        // For a step of energy e with a map gain of -3 dB and an offset of 1, this is about 0.501
        // × e.
        predicted[i] = e * std::pow (10.0, p.gainDb / 10.0) * offset[static_cast<size_t> (sectionOf[i])];
        for (size_t k = 0; k < depths; ++k)
            beyond[k] += p.beyondPerFrame[k] * in.stepFrames;
        compressorDb += p.compressorDbPerFrame * in.stepFrames;
        clamped += p.clampedPerStep;
        overs += p.oversPerStep;
    }
    // Taken over every step, predicted silence included.
    figures.out.integratedLufs = GatedLoudness::integratedLufs (predicted);
    for (size_t k = 0; k < depths; ++k)
        figures.activity.limiterFramesBeyond[k] =
            std::min (figures.activity.frames, static_cast<uint64_t> (std::llround (beyond[k])));
    figures.activity.compressorSumDb = compressorDb;
    figures.clampedSamples = std::llround (clamped);
    figures.out.overs = static_cast<int> (std::lround (overs));
    return figures;
}

// Corrections build up across passes. If predicted was -14.2 LUFS and the render gave -14.0, then
// +0.2 LU is added to loudnessLu. Figures that are not finite, such as from silence, shift
// nothing.
PassCorrection PassCorrection::then (const PassFigures& predicted, const PassFigures& rendered) const
{
    auto next = *this;
    const auto shift = [] (double& total, double was, double is)
    {
        if (std::isfinite (was) && std::isfinite (is))
            total += is - was;
    };
    shift (next.loudnessLu, predicted.out.integratedLufs, rendered.out.integratedLufs);
    shift (next.truePeakDb, predicted.out.truePeakDbtp, rendered.out.truePeakDbtp);
    // Shares scale where the estimate saw some; where it saw none there is nothing to scale.
    for (size_t k = 0; k < next.limiterScale.size(); ++k)
        if (const auto was = predicted.activity.limiterShareBeyond (k); was > 0.0)
            next.limiterScale[k] *= rendered.activity.limiterShareBeyond (k) / was;
    // With none predicted there is nothing to scale, so the render's count is added as it stands.
    if (predicted.clampedSamples > 0)
        next.clampScale *=
            static_cast<double> (rendered.clampedSamples) / static_cast<double> (predicted.clampedSamples);
    else
        next.clampAdded += rendered.clampedSamples;
    return next;
}

// Minus infinity from a silent prediction stays minus infinity. Limiter counts are capped at the
// file's frames, and clampAdded goes in after the scaling.
PassFigures PassCorrection::applied (PassFigures p) const
{
    p.out.integratedLufs += loudnessLu;
    p.out.truePeakDbtp += truePeakDb;
    for (size_t k = 0; k < limiterScale.size(); ++k)
        p.activity.limiterFramesBeyond[k] =
            std::min (p.activity.frames,
                      static_cast<uint64_t> (
                          std::llround (static_cast<double> (p.activity.limiterFramesBeyond[k]) * limiterScale[k])));
    p.clampedSamples =
        static_cast<int64_t> (std::llround (static_cast<double> (p.clampedSamples) * clampScale)) + clampAdded;
    return p;
}

EstimatedSearch estimateGain (const SegmentEstimate& estimate, const juce::MemoryBlock& baseState,
                              const LoopSettings& settings, const PassCorrection& correction)
{
    // The search is fed corrected predictions until take() returns nothing.
    GainSearch search (settings, estimate.samples());
    auto state = baseState;
    // Each new state is built from baseState, so gains replace one another and do not add up.
    while (const auto next = search.take (correction.applied (estimate.predict (state, settings))))
        state = stateWith (baseState, next->gainDb, next->ceilingDb);

    auto outcome = std::move (search).finish();
    EstimatedSearch result;
    result.chosen = outcome.chosen;
    result.reason = outcome.reason;
    result.gainDb = outcome.final().gainDb;
    result.ceilingDb = outcome.final().ceilingDb;
    // The adjusted state is returned only when settings.adjust is set; otherwise baseState is
    // returned unchanged.
    result.state = settings.adjust ? stateWith (baseState, result.gainDb, result.ceilingDb) : baseState;
    result.passes = std::move (outcome.passes);
    return result;
}
} // namespace zor::host
