/*
 * Picks a gain and ceiling for a whole file by rendering it and measuring OUT. runPass streams one
 * render: IN is read into chunks of one ring, pushed through a RenderStream, and gathered by
 * ChunkFiller into chunks of a second ring. That ring feeds a programme meter, a peak meter and
 * the output's own takers. master first tries the segment estimate when enabled, rendering its
 * gain and keeping it if estimateHeld passes. Otherwise every render goes to GainSearch, which
 * proposes the next gain and ceiling until it finishes. If the chosen render was not the last one
 * heard, master renders it again.
 */
#include "render/Passes.h"

#include "measure/Meters.h"
#include "offline/RenderStream.h"
#include "render/GainSearch.h"
#include "render/SegmentEstimate.h"

#include "Product.h"
#include "SavedState.h"

#include <algorithm>
#include <cmath>

namespace zor::host
{
namespace
{
// OUT's frames as the render gives them, gathered into whole chunks of a ring.
class ChunkFiller
{
public:
    // Holds a reference, so the ring must outlive the filler.
    explicit ChunkFiller (ChunkRing& r)
        : ring (r)
    {
    }

    // A chunk's start is taken only from the call that opens it, so successive calls must give
    // consecutive frames. With 4096-frame chunks, adding 3000 and then 3000 fills and publishes
    // the first chunk at 4096. It then opens a chunk at frame 4096 holding 1904.
    void add (const float* const* channels, int64_t first, int count)
    {
        for (int done = 0; done < count;)
        {
            if (current == nullptr)
            {
                current = &ring.next();
                current->start = first + done;
                current->frames = 0;
            }
            // Copies no more than the space left in the current chunk.
            const auto run = std::min (count - done, current->audio.getNumSamples() - current->frames);
            for (int ch = 0; ch < current->audio.getNumChannels(); ++ch)
                current->audio.copyFrom (ch, current->frames, channels[ch] + done, run);
            current->frames += run;
            done += run;
            if (current->frames == current->audio.getNumSamples())
                flush();
        }
    }

    // Must be called after the last add, or a partly filled chunk is never published; an empty
    // chunk is dropped rather than published.
    void flush()
    {
        if (current != nullptr && current->frames > 0)
            ring.publish();
        current = nullptr;
    }

private:
    ChunkRing& ring;
    // The chunk being filled, null between a publish and the next add.
    Chunk* current = nullptr;
};

// One render of the whole file with `state`, streamed: IN read on this thread,
// rendered on a second, OUT measured on two more and heard by `output`.
PassFigures runPass (const PassInput& in, const juce::MemoryBlock& state, const LoopSettings& settings,
                     PassOutput& output, juce::Result& failure, const ProgressFn& progress)
{
    PassFigures figures;
    auto instance = OfflineInstance::linkedIn (in.channels, in.sampleRate, settings.blockSize);
    jassert (instance != nullptr); // the caller has made one with this layout before
    instance->restoreState (state);
    // Read right after restoring, before any audio: the gain the restored state carries.
    figures.gainDb = instance->linked().computedGainDb.load();
    figures.ceilingDb = instance->parameter (Params::ceiling);

    // On failure the figures hold only the gain and ceiling.
    if (failure = output.begin(); failure.failed())
        return figures;
    // The meter's capacity in seconds: the file's length plus one.
    ProgrammeMeter programme (in.sampleRate, in.channels, in.frames / in.sampleRate + 1.0);
    // The clamp holds a sample at exactly the ceiling's gain, as the limiter computes it.
    PeakMeter peaks (in.sampleRate, in.channels, settings.ceilingDb, std::pow (10.0f, figures.ceilingDb / 20.0f));
    RenderActivity activity;
    // At least 1 frame per step, so activity always builds a trace.
    activity.stepFrames = std::max (1, static_cast<int> (std::lround (traceSeconds * in.sampleRate)));
    {
        // Every hearer sees each OUT chunk: the two meters first, then the output's takers.
        std::vector<ChunkRing::Consume> hearers {
            [&] (const Chunk& c) { programme.add (c.channels(), c.frames); },
            [&] (const Chunk& c) { peaks.add (c.channels(), c.frames); },
        };
        hearers.insert (hearers.end(), output.takes.begin(), output.takes.end());
        ChunkRing outRing (in.channels, chunkFrames, std::move (hearers));
        ChunkFiller filler (outRing);
        RenderStream stream (
            *instance, in.frames,
            [&] (const float* const* y, int64_t first, int count) { filler.add (y, first, count); }, &activity);
        {
            ChunkRing inRing (in.channels, chunkFrames,
                              { [&stream] (const Chunk& c) { stream.push (c.channels(), c.frames); } });
            for (int start = 0; start < in.frames; start += chunkFrames)
            {
                auto& chunk = inRing.next();
                chunk.start = start;
                chunk.frames = std::min (chunkFrames, in.frames - start);
                // A failed read returns at once, leaving the loudness figures unset.
                if (failure = in.read (chunk.audio, 0, start, chunk.frames); failure.failed())
                    return figures;
                inRing.publish();
                if (progress)
                    progress (static_cast<double> (start + chunk.frames) / in.frames);
            }
        }
        // Called after every IN chunk has been published; the filler's flush then publishes the
        // last partial OUT chunk.
        stream.finish();
        filler.flush();
    }
    if (failure = output.end(); failure.failed())
        return figures;
    // The peak figures are folded into OUT's programme figures, and the clamp count is also kept
    // on its own.
    figures.out = programme.finish();
    auto peakFigures = peaks.finish();
    figures.clampedSamples = peakFigures.clampedSamples;
    figures.out.take (std::move (peakFigures));
    figures.activity = activity.total;
    figures.limiterTrace = std::move (activity.limiterLargestDb);
    return figures;
}

// Whether the whole-file render at the estimate's gain is what the estimate
// promised: within every limit, and at the target (or, where the estimate
// stopped short of it, at the loudness it predicted).
bool estimateHeld (const PassFigures& predicted, const PassFigures& rendered, StopReason reason,
                   const GainSearch& search, const LoopSettings& settings)
{
    // A non-finite integrated loudness never counts as held, whatever the limits say.
    if (! search.acceptable (rendered) || ! std::isfinite (rendered.out.integratedLufs))
        return false;
    if (reason == StopReason::targetReached)
        return std::abs (rendered.out.integratedLufs - settings.targetLufs) <= aimLu;
    // When the estimate stopped short of the target, the render only has to match the loudness it
    // predicted.
    return std::abs (rendered.out.integratedLufs - predicted.out.integratedLufs) <= aimLu;
}
} // namespace

juce::String describe (StopReason reason)
{
    switch (reason)
    {
        case StopReason::targetReached:
            return "target reached";
        case StopReason::gainLimit:
            return "gain limit";
        case StopReason::diminishingReturn:
            return "diminishing return";
        case StopReason::clampGuard:
            return "clamp guard";
        case StopReason::limiterGuard:
            return "limiter guard";
        case StopReason::ceilingLimit:
            return "ceiling limit";
        case StopReason::passLimit:
            return "pass limit";
        case StopReason::silent:
            return "nothing to measure";
        case StopReason::oneRender:
            return "one learn, one render";
        case StopReason::savedState:
            return "saved state used as it is";
    }
    // Reached only for a value outside the listed reasons.
    return {};
}

juce::String explain (StopReason reason, const LoopSettings& s, const PassFigures& final)
{
    // Formats a number with the given decimal places.
    const auto db = [] (double v, int places) { return juce::String (v, places); };
    // Gain that arrives as loudness only up to the compressor: how much it takes back.
    const auto compressorTook =
        "; the compressor took back " + db (final.activity.compressorAverageDb(), 1) + " dB on average";
    switch (reason)
    {
        case StopReason::targetReached:
            return "within " + db (reachedWithinLu, 1) + " LU of the target";
        case StopReason::gainLimit:
            // The range is symmetric: minus and plus the same maximum.
            return "the learned gain's range ends at " + db (-product::maxLearnedGainDb, 0) + " and +"
                + db (product::maxLearnedGainDb, 0) + " dB" + compressorTook;
        case StopReason::diminishingReturn:
            return "a further dB of gain moved the loudness by less than " + db (GainSearch::minLuPerDb, 1) + " LU"
                + compressorTook;
        case StopReason::clampGuard:
            // The share is a fraction shown as a percentage with three places: 0.0001 reads "0.010
            // %".
            return "more gain would clamp more than " + db (100.0 * s.clampGuardShare, 3)
                + " % of the samples at the ceiling (--clamp-guard)";
        case StopReason::limiterGuard:
            // The guard's depth is one of the ChainActivity depths, chosen by index.
            return "more gain would have the limiter reduce by more than "
                + db (zor::ChainActivity::depthsDb[limiterGuardDepth], 0) + " dB for more than "
                + db (100.0 * s.limiterGuardShare, 1) + " % of the time (--limiter-guard)";
        case StopReason::ceilingLimit:
            return "more gain would put the true peak over " + db (s.ceilingDb, 1) + " dBTP even with the ceiling at "
                + db (product::ceilingDbtp.min, 0) + " dBTP";
        case StopReason::passLimit:
            return "no closer within " + juce::String (maxPasses) + " passes";
        case StopReason::silent:
            return "OUT has no gated loudness to adjust: it is silent, or shorter than the 0.4 s a loudness block "
                   "takes";
        case StopReason::oneRender:
            return "--single-learn: the learned gain as it is";
        case StopReason::savedState:
            return "the gain of the state given, as it is (add --learn to learn and adjust anew)";
    }
    return {};
}

juce::MemoryBlock stateWith (const juce::MemoryBlock& state, float gainDb, float ceilingDb)
{
    // An unparseable state is returned unchanged. Otherwise the learned gain and ceiling are
    // written into it and it is serialised again.
    const auto parsed = SavedState::parse (state.getData(), state.getSize());
    jassert (parsed.state); // the render's own, saved by a processor
    if (! parsed.state)
        return state;
    return parsed.state->withLearnedGain (gainDb).withParameter (Params::ceiling, ceilingDb).write();
}

PassInput passInputOf (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    PassInput in;
    in.sampleRate = sampleRate;
    in.channels = audio.getNumChannels();
    in.frames = audio.getNumSamples();
    // Captures the buffer by reference, so the PassInput must not outlive the buffer.
    in.read = [&audio] (juce::AudioBuffer<float>& into, int at, int64_t start, int count)
    {
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            into.copyFrom (ch, at, audio, ch, static_cast<int> (start), count);
        return juce::Result::ok();
    };
    // One pass of the meter over the whole buffer, done only for the per-step energies the
    // estimate reads.
    ProgrammeMeter meter (sampleRate, in.channels, in.frames / sampleRate + 1.0);
    meter.add (audio.getArrayOfReadPointers(), in.frames);
    in.stepEnergies = meter.stepEnergies();
    in.stepFrames = meter.stepFrames();
    return in;
}

juce::Result master (const PassInput& in, const juce::MemoryBlock& baseState, const LoopSettings& settings,
                     PassOutput& output, LoopOutcome& outcome, const ProgressFn& progress)
{
    auto failure = juce::Result::ok();
    // The estimate takes a small share of the bar; each whole-file pass a share of what is left.
    const auto estimating = settings.adjust && settings.estimate && ! in.stepEnergies.empty();
    const auto estimateShare = estimating ? 0.1 : 0.0;
    std::vector<PassFigures> whole;
    const auto full = [&] (const juce::MemoryBlock& state)
    {
        const auto p = static_cast<int> (whole.size());
        // Render p takes the slice from 1 − 0.5^p to 1 − 0.5^(p+1) of what the estimate leaves.
        // With a share of 0.1, render 0 spans 0.1–0.55 and render 1 spans 0.55–0.775.
        const auto from = estimateShare + (1.0 - estimateShare) * (1.0 - std::pow (0.5, p));
        const auto to = estimateShare + (1.0 - estimateShare) * (1.0 - std::pow (0.5, p + 1));
        whole.push_back (runPass (in, state, settings, output, failure,
                                  [&] (double f)
                                  {
                                      if (progress)
                                          progress (from + (to - from) * f);
                                  }));
        // Failure is shared with the caller, so a false here returns it.
        return failure.wasOk();
    };

    // The search is given the total sample count, frames times channels.
    GainSearch search (settings, static_cast<int64_t> (in.frames) * in.channels);
    SegmentEstimate estimate;
    const InputSteps steps { in.sampleRate, in.channels, in.frames, in.stepFrames, in.stepEnergies };
    // Without an estimate the whole passes find the gain alone; a read that
    // failed here fails again, with its reason, in the first of them.
    if (estimating
        && estimate
               .read (steps,
                      [&in] (int64_t start, juce::AudioBuffer<float>& into)
                      { return in.read (into, 0, start, into.getNumSamples()); })
               .wasOk())
    {
        // Each whole render checks the estimate; where it misses, the estimate is
        // corrected by what it missed and searched again, twice at most.
        PassCorrection correction;
        for (int checks = 0; checks < maxEstimateChecks; ++checks)
        {
            const auto estimated = estimateGain (estimate, baseState, settings, correction);
            outcome.estimates.insert (outcome.estimates.end(), estimated.passes.begin(), estimated.passes.end());
            const auto& predicted = estimated.passes[estimated.chosen];
            // Same gain and ceiling as the last render: stop the checks.
            if (! whole.empty() && whole.back().gainDb == predicted.gainDb
                && whole.back().ceilingDb == predicted.ceilingDb)
                break; // it would only render the same again
            if (progress)
                progress (estimateShare * (checks + 1) / maxEstimateChecks);
            if (! full (estimated.state))
                return failure;
            // Kept when held: the passes are the renders so far, and the last of them is chosen.
            if (estimateHeld (predicted, whole.back(), estimated.reason, search, settings))
            {
                outcome.passes = std::move (whole);
                outcome.chosen = outcome.passes.size() - 1;
                outcome.reason = estimated.reason;
                outcome.state = estimated.state;
                return juce::Result::ok();
            }
            // The next estimate is corrected by this miss, chained onto earlier ones.
            correction = correction.then (predicted, whole.back());
        }
    }

    // Whole-file passes from where the estimate left off (or from the learned gain).
    std::optional<NextPass> next;
    // With no estimate render yet, the first render uses the base state's own gain.
    if (whole.empty())
    {
        if (! full (baseState))
            return failure;
    }
    // Every render so far, the estimate's misses included, is fed to the search in order; the next
    // proposal follows the last.
    for (const auto& pass : whole)
        next = search.take (pass);
    // Renders until the search has nothing more to propose.
    while (next)
    {
        if (! full (stateWith (baseState, next->gainDb, next->ceilingDb)))
            return failure;
        next = search.take (whole.back());
    }

    // Consumes the search; the estimate passes are carried over into the outcome it returns.
    auto ended = std::move (search).finish();
    ended.estimates = std::move (outcome.estimates);
    outcome = std::move (ended);
    const auto& chosen = outcome.final();
    // Without adjusting, the base state is kept as it is.
    outcome.state = settings.adjust ? stateWith (baseState, chosen.gainDb, chosen.ceilingDb) : baseState;
    // Only the last render was heard last: an earlier choice is rendered again.
    if (outcome.chosen + 1 != outcome.passes.size())
        if (! full (outcome.state))
            return failure;
    // Reports 1.0 even when the last render's own progress already did.
    if (progress)
        progress (1.0);
    return juce::Result::ok();
}

// Copies each OUT chunk to its start frame, so out must have at least in's length and no more
// channels than in.
LoopOutcome master (const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out, double sampleRate,
                    const juce::MemoryBlock& baseState, const LoopSettings& settings)
{
    PassOutput output;
    output.takes.push_back (
        [&out] (const Chunk& c)
        {
            for (int ch = 0; ch < out.getNumChannels(); ++ch)
                out.copyFrom (ch, static_cast<int> (c.start), c.audio, ch, 0, c.frames);
        });
    LoopOutcome outcome;
    // The PassInput reads from in and lives only for this call.
    const auto result = master (passInputOf (in, sampleRate), baseState, settings, output, outcome);
    jassert (result.wasOk()); // a buffer's reads and copies cannot fail
    juce::ignoreUnused (result);
    return outcome;
}
} // namespace zor::host
