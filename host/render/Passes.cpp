#include "render/Passes.h"

#include "audiofile/FollowingThread.h"
#include "measure/BufferRange.h"
#include "measure/Meters.h"
#include "render/GainSearch.h"

#include "Product.h"
#include "SavedState.h"

#include <algorithm>
#include <cmath>

namespace zor::host
{
namespace
{
constexpr int measureChunkFrames = 1 << 15;

// One real render of `state` into `out`, measured on two more threads as it is written.
PassFigures runPass (const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out, double sampleRate,
                     const juce::MemoryBlock& state, const LoopSettings& settings, const ProgressFn& progress)
{
    PassFigures figures;
    auto instance = OfflineInstance::linkedIn (in.getNumChannels(), sampleRate, settings.blockSize);
    jassert (instance != nullptr); // the caller has made one with this layout before
    instance->restoreState (state);
    figures.gainDb = instance->linked().computedGainDb.load();
    figures.ceilingDb = instance->parameter (Params::ceiling);

    const auto frames = in.getNumSamples();
    ProgrammeMeter programme (sampleRate, out.getNumChannels(), frames / sampleRate);
    // The clamp holds a sample at exactly the ceiling's gain, as the limiter computes it.
    PeakMeter peaks (sampleRate, out.getNumChannels(), settings.ceilingDb, std::pow (10.0f, figures.ceilingDb / 20.0f));
    RenderActivity activity;
    activity.stepFrames = std::max (1, static_cast<int> (std::lround (traceSeconds * sampleRate)));
    {
        FollowingThread measuring (frames, [&] (int from, int to) { addRange (programme, out, from, to); });
        FollowingThread peaking (frames, [&] (int from, int to) { addRange (peaks, out, from, to); });
        int published = 0;
        instance->render (
            in, out,
            [&] (int written)
            {
                if (written - published < measureChunkFrames && written < frames)
                    return;
                measuring.publish (written);
                peaking.publish (written);
                published = written;
                if (progress)
                    progress (static_cast<double> (written) / frames);
            },
            &activity);
        measuring.finish();
        peaking.finish();
    }
    figures.out = programme.finish();
    auto peakFigures = peaks.finish();
    figures.clampedSamples = peakFigures.clampedSamples;
    figures.out.take (std::move (peakFigures));
    figures.activity = activity.total;
    figures.limiterTrace = std::move (activity.limiterLargestDb);
    return figures;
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
    return {};
}

juce::String explain (StopReason reason, const LoopSettings& s, const PassFigures& final)
{
    const auto db = [] (double v, int places) { return juce::String (v, places); };
    // Gain that arrives as loudness only up to the compressor: how much it takes back.
    const auto compressorTook =
        "; the compressor took back " + db (final.activity.compressorAverageDb(), 1) + " dB on average";
    switch (reason)
    {
        case StopReason::targetReached:
            return "within " + db (reachedWithinLu, 1) + " LU of the target";
        case StopReason::gainLimit:
            return "the learned gain's range ends at " + db (-product::maxLearnedGainDb, 0) + " and +"
                + db (product::maxLearnedGainDb, 0) + " dB" + compressorTook;
        case StopReason::diminishingReturn:
            return "a further dB of gain moved the loudness by less than " + db (GainSearch::minLuPerDb, 1) + " LU"
                + compressorTook;
        case StopReason::clampGuard:
            return "more gain would clamp more than " + db (100.0 * s.clampGuardShare, 3)
                + " % of the samples at the ceiling (--clamp-guard)";
        case StopReason::limiterGuard:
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
    const auto parsed = SavedState::parse (state.getData(), state.getSize());
    jassert (parsed.state); // the render's own, saved by a processor
    if (! parsed.state)
        return state;
    return parsed.state->withLearnedGain (gainDb).withParameter (Params::ceiling, ceilingDb).write();
}

LoopOutcome master (const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out, double sampleRate,
                    const juce::MemoryBlock& baseState, const LoopSettings& settings, const ProgressFn& progress)
{
    GainSearch search (settings, static_cast<int64_t> (in.getNumSamples()) * in.getNumChannels());
    auto state = baseState;
    for (;;)
    {
        // Each pass takes a share of what is left of the bar: the count is not known ahead.
        const auto p = static_cast<int> (search.passCount());
        const auto from = 1.0 - std::pow (0.5, p), to = 1.0 - std::pow (0.5, p + 1);
        const auto next = search.take (runPass (in, out, sampleRate, state, settings,
                                                [&] (double f)
                                                {
                                                    if (progress)
                                                        progress (from + (to - from) * f);
                                                }));
        if (! next)
            break;
        state = stateWith (baseState, next->gainDb, next->ceilingDb);
    }

    auto outcome = std::move (search).finish();
    const auto& chosen = outcome.final();
    outcome.state = settings.adjust ? stateWith (baseState, chosen.gainDb, chosen.ceilingDb) : baseState;
    // Only the last render is kept in memory: an earlier choice is rendered again.
    if (outcome.chosen + 1 != outcome.passes.size())
    {
        auto instance = OfflineInstance::linkedIn (in.getNumChannels(), sampleRate, settings.blockSize);
        instance->restoreState (outcome.state);
        instance->render (in, out);
    }
    if (progress)
        progress (1.0);
    return outcome;
}
} // namespace zor::host
