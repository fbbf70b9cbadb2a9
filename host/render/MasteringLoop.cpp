#include "render/MasteringLoop.h"

#include "measure/Meters.h"
#include "render/FollowingThread.h"

#include "Product.h"
#include "SavedState.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace zor::host
{
namespace
{
// Below this a further dB of gain only drives the limiter harder.
constexpr double minLuPerDb = 0.1;
// Lowering the ceiling by the overshoot alone leaves the next pass on the edge.
constexpr double ceilingMarginDb = 0.05;
// Gains closer than this make no audible difference to the loudness; near a
// limit whose figure does not grow smoothly with gain, a coarser step will do.
constexpr double resolutionDb = 0.1;
constexpr double limitResolutionDb = 0.25;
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
    ProgrammeMeter programme (out, sampleRate);
    // The clamp holds a sample at exactly the ceiling's gain, as the limiter computes it.
    PeakMeter peaks (out, sampleRate, settings.ceilingDb, std::pow (10.0f, figures.ceilingDb / 20.0f));
    RenderActivity activity;
    activity.stepFrames = std::max (1, static_cast<int> (std::lround (traceSeconds * sampleRate)));
    {
        FollowingThread measuring (frames, [&] (int from, int to) { programme.add (from, to); });
        FollowingThread peaking (frames, [&] (int from, int to) { peaks.add (from, to); });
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

bool peakWithin (const PassFigures& p, const LoopSettings& s) { return p.out.truePeakDbtp <= s.ceilingDb; }

double clampedShare (const PassFigures& p, int64_t samples)
{
    return samples > 0 ? static_cast<double> (p.clampedSamples) / static_cast<double> (samples) : 0.0;
}

bool truePeakMode (const LoopSettings& s) { return s.limiterMode == product::truePeakLimiter; }

double limiterShare (const PassFigures& p) { return p.activity.limiterShareBeyond (limiterGuardDepth); }

// Within the limiter guard, which only the true-peak limiter answers to.
bool limiterOk (const PassFigures& p, const LoopSettings& s)
{
    return ! truePeakMode (s) || limiterShare (p) <= s.limiterGuardShare;
}

// Passes that neither go over the ceiling nor clamp more, nor limit deeply for longer, than allowed.
bool acceptable (const PassFigures& p, const LoopSettings& s, int64_t samples)
{
    return peakWithin (p, s) && clampedShare (p, samples) <= s.clampGuardShare && limiterOk (p, s);
}

// The acceptable pass nearest the target; failing any, the one with the lowest true peak.
size_t choose (const std::vector<PassFigures>& passes, const LoopSettings& s, int64_t samples)
{
    std::optional<size_t> best;
    const auto miss = [&] (size_t i) { return std::abs (passes[i].out.integratedLufs - s.targetLufs); };
    for (size_t i = 0; i < passes.size(); ++i)
        if (acceptable (passes[i], s, samples) && (! best || miss (i) < miss (*best)))
            best = i;
    if (best)
        return *best;
    size_t fallback = 0;
    for (size_t i = 1; i < passes.size(); ++i)
        if (passes[i].out.truePeakDbtp < passes[fallback].out.truePeakDbtp)
            fallback = i;
    return fallback;
}

// What keeps the gain from rising further.
enum class Bound
{
    none,
    loudness,
    clamp,
    limiter,
    truePeak // over the ceiling with the "ceiling" parameter already at its lowest
};

// The gain between lo and hi at which a figure that grows with gain reaches
// `limit`, interpolated from its values there; kept off both ends.
double interpolate (double lo, double hi, double atLo, double atHi, double limit)
{
    const auto t = atHi > atLo ? (limit - atLo) / (atHi - atLo) : 0.5;
    return lo + (hi - lo) * std::clamp (t, 0.1, 0.9);
}

// The gain to try after a pass whose share (of samples clamped, or of time the
// limiter spent deep) broke its guard; the share grows with gain. Between the
// last pass within every limit and this one, on the share's logarithm, toward
// `aim`; without such a pass, a step down that grows with how far over it went.
double underGuard (double lo, double g, std::optional<double> loShare, double share, double guard, double aim)
{
    const auto logOf = [] (double v) { return std::log (std::max (v, 1.0e-9)); };
    return loShare ? interpolate (lo, g, logOf (*loShare), logOf (share), std::log (aim))
                   : g - 1.0 - 3.0 * std::log10 (share / guard);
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
            return "a further dB of gain moved the loudness by less than " + db (minLuPerDb, 1) + " LU"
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
    LoopOutcome outcome;
    auto& passes = outcome.passes;
    const auto samples = static_cast<int64_t> (in.getNumSamples()) * in.getNumChannels();
    const auto target = settings.targetLufs;
    const auto guard = settings.clampGuardShare;

    auto state = baseState;
    // At the current ceiling: the highest gain known to fall short of the target
    // within every limit (lo), and the lowest known to overshoot it or break a
    // limit (hi). The next gain stays strictly between them.
    auto lo = -std::numeric_limits<double>::infinity(), hi = std::numeric_limits<double>::infinity();
    const PassFigures* loPass = nullptr;
    const PassFigures* hiPass = nullptr;
    auto hiBound = Bound::loudness;
    auto slope = 1.0; // LU per dB; the first step assumes every dB arrives
    passes.reserve (maxPasses); // the bounds point into it

    for (int p = 0; p < (settings.adjust ? maxPasses : 1); ++p)
    {
        // Each pass takes a share of what is left of the bar: the count is not known ahead.
        const auto from = 1.0 - std::pow (0.5, p), to = 1.0 - std::pow (0.5, p + 1);
        passes.push_back (runPass (in, out, sampleRate, state, settings,
                                   [&] (double f)
                                   {
                                       if (progress)
                                           progress (from + (to - from) * f);
                                   }));
        const auto& pass = passes.back();
        if (! settings.adjust)
            break;
        if (! std::isfinite (pass.out.integratedLufs))
        {
            outcome.reason = StopReason::silent;
            break;
        }

        const double g = pass.gainDb;
        const auto miss = pass.out.integratedLufs - target;
        const auto clampOk = clampedShare (pass, samples) <= guard;
        const auto limitOk = limiterOk (pass, settings);
        const auto peakOk = peakWithin (pass, settings);
        if (clampOk && limitOk && peakOk && std::abs (miss) <= aimLu)
        {
            outcome.reason = StopReason::targetReached;
            break;
        }

        // Loudness against gain, the ceiling following as below: from the previous pass.
        const PassFigures* previous = passes.size() > 1 ? &passes[passes.size() - 2] : nullptr;
        const auto measuredSlope =
            previous != nullptr && previous->gainDb != pass.gainDb && std::isfinite (previous->out.integratedLufs);
        if (measuredSlope)
            slope = (pass.out.integratedLufs - previous->out.integratedLufs) / (g - previous->gainDb);

        // The limiter holds samples under its ceiling; what the true peak rises
        // above it depends on the programme, so a lower ceiling leaves that room.
        const auto overshoot = pass.out.truePeakDbtp - pass.ceilingDb;
        const auto ceilingAtFloor = pass.ceilingDb <= product::ceilingDbtp.min + 1.0e-3f;
        const auto bound = ! clampOk     ? Bound::clamp
            : ! limitOk                  ? Bound::limiter
            : ! peakOk && ceilingAtFloor ? Bound::truePeak
            : miss > 0.0                 ? Bound::loudness
                                         : Bound::none;
        if (bound != Bound::none && g < hi)
        {
            hi = g;
            hiPass = &pass;
            hiBound = bound;
        }
        else if (bound == Bound::none && peakOk && g > lo)
        {
            lo = g;
            loPass = &pass;
        }

        // Over the ceiling, a pass that would stop here is tried again under a lower one.
        // Too quiet at the top of the gain's range, or too loud at its bottom (or with
        // every limit kept): the range ends there. A slope that small either way means
        // gain hardly moves the loudness (at full compression, or at no intensity).
        const auto tooQuiet = bound == Bound::none, tooLoud = miss > 0.0 && clampOk && limitOk && peakOk;
        const auto atGainLimit = (tooQuiet && g >= product::maxLearnedGainDb - 1.0e-3)
            || (tooLoud && g <= -product::maxLearnedGainDb + 1.0e-3);
        const auto diminishing = measuredSlope && slope < minLuPerDb
            && ((tooQuiet && previous->gainDb < g) || (tooLoud && previous->gainDb > g));
        if ((atGainLimit || diminishing) && peakOk)
        {
            outcome.reason = atGainLimit ? StopReason::gainLimit : StopReason::diminishingReturn;
            break;
        }

        // A secant step toward the target, unless a limit was broken: then toward the limit.
        auto next = atGainLimit || diminishing ? g : g - miss / std::max (slope, minLuPerDb);
        if (! clampOk)
            next = std::min (
                next,
                underGuard (lo, g, loPass != nullptr ? std::optional (clampedShare (*loPass, samples)) : std::nullopt,
                            clampedShare (pass, samples), guard, 0.5 * guard));
        else if (! limitOk)
            // The time spent deep in reduction grows smoothly with gain: aim a little under the guard.
            next = std::min (
                next,
                underGuard (lo, g, loPass != nullptr ? std::optional (limiterShare (*loPass)) : std::nullopt,
                            limiterShare (pass), settings.limiterGuardShare, 0.8 * settings.limiterGuardShare));
        else if (bound == Bound::truePeak)
        {
            // Between a pass within the ceiling and this one, interpolate. Without one,
            // a secant on the last two passes over it; overshoot between samples often
            // hardly moves with gain while the limiter works, so the step may be long.
            const auto aimDbtp = settings.ceilingDb - ceilingMarginDb;
            const auto overAlso = previous != nullptr && previous->ceilingDb == pass.ceilingDb
                && previous->gainDb != pass.gainDb && ! peakWithin (*previous, settings);
            const auto peakSlope = overAlso
                ? std::clamp ((pass.out.truePeakDbtp - previous->out.truePeakDbtp) / (g - previous->gainDb), 0.05, 1.0)
                : 0.5;
            next = std::min (next,
                             loPass != nullptr && loPass->ceilingDb == pass.ceilingDb
                                 ? interpolate (lo, g, loPass->out.truePeakDbtp, pass.out.truePeakDbtp, aimDbtp)
                                 : g - (pass.out.truePeakDbtp - aimDbtp) / peakSlope);
        }
        next = std::clamp (next, static_cast<double> (-product::maxLearnedGainDb),
                           static_cast<double> (product::maxLearnedGainDb));
        if ((next <= lo || next >= hi) && next != g)
            next =
                std::isfinite (lo) && std::isfinite (hi) ? 0.5 * (lo + hi) : (std::isfinite (hi) ? hi - 1.0 : lo + 1.0);
        // Closer than this to a limit, another pass would gain less than the aim.
        const auto narrow = hi - lo < (hiBound == Bound::loudness ? resolutionDb : limitResolutionDb)
            || (loPass != nullptr && hiPass != nullptr && hiBound != Bound::loudness
                && hiPass->out.integratedLufs - loPass->out.integratedLufs < aimLu);
        if (narrow)
        {
            outcome.reason = hiBound == Bound::clamp ? StopReason::clampGuard
                : hiBound == Bound::limiter          ? StopReason::limiterGuard
                : hiBound == Bound::truePeak         ? StopReason::ceilingLimit
                                                     : StopReason::targetReached;
            break;
        }

        // Only ever lowered: a ceiling that moves both ways can chase its own tail.
        const auto ceiling = peakOk ? pass.ceilingDb
                                    : std::max (product::ceilingDbtp.min,
                                                static_cast<float> (settings.ceilingDb - overshoot - ceilingMarginDb));
        state = stateWith (baseState, static_cast<float> (next), ceiling);
        if (p + 1 == maxPasses)
            outcome.reason = StopReason::passLimit;
    }

    outcome.chosen = settings.adjust ? choose (passes, settings, samples) : 0;
    const auto& chosen = outcome.final();
    // Out of passes, the reason is the limit the search was closing in on.
    if (outcome.reason == StopReason::passLimit)
    {
        if (std::abs (chosen.out.integratedLufs - target) <= reachedWithinLu)
            outcome.reason = StopReason::targetReached;
        else if (&chosen == loPass && hiBound == Bound::clamp)
            outcome.reason = StopReason::clampGuard;
        else if (&chosen == loPass && hiBound == Bound::limiter)
            outcome.reason = StopReason::limiterGuard;
        else if (&chosen == loPass && hiBound == Bound::truePeak)
            outcome.reason = StopReason::ceilingLimit;
    }

    outcome.state = settings.adjust ? stateWith (baseState, chosen.gainDb, chosen.ceilingDb) : baseState;
    // Only the last render is kept in memory: an earlier choice is rendered again.
    if (outcome.chosen + 1 != passes.size())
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
