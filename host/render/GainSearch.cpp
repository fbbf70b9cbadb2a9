#include "render/GainSearch.h"

#include "Product.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zor::host
{
namespace
{
// Lowering the ceiling by the overshoot alone leaves the next pass on the edge.
constexpr double ceilingMarginDb = 0.05;
// Gains closer than this make no audible difference to the loudness; near a
// limit whose figure does not grow smoothly with gain, a coarser step will do.
constexpr double resolutionDb = 0.1;
constexpr double limitResolutionDb = 0.25;

bool truePeakMode (const LoopSettings& s) { return s.limiterMode == product::truePeakLimiter; }

double limiterShare (const PassFigures& p) { return p.activity.limiterShareBeyond (limiterGuardDepth); }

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

GainSearch::GainSearch (const LoopSettings& s, int64_t sampleCount)
    : settings (s)
    , samples (sampleCount)
    , lo (-std::numeric_limits<double>::infinity())
    , hi (std::numeric_limits<double>::infinity())
{
}

std::optional<NextPass> GainSearch::take (PassFigures figures)
{
    passes.push_back (std::move (figures));
    if (! settings.adjust)
        return stop (StopReason::oneRender);
    if (! std::isfinite (passes.back().out.integratedLufs))
        return stop (StopReason::silent);

    const auto r = read (passes.back());
    if (r.withinLimits() && std::abs (r.missLu) <= aimLu)
        return stop (StopReason::targetReached);
    narrowBracket (r);

    // Over the ceiling, a pass that would stop here is tried again under a lower one.
    const auto end = endOfRange (r);
    if (end && r.peakOk)
        return stop (*end);

    const auto next = insideBracket (underLimit (end ? r.gainDb : secantStep (r), r), r);
    if (const auto closed = bracketClosed())
        return stop (*closed);
    if (passes.size() == static_cast<size_t> (maxPasses))
        return stop (StopReason::passLimit);
    return NextPass { static_cast<float> (next), nextCeiling (r) };
}

// The pass against the target and every limit; loudness against gain, the
// ceiling following as below, measured from the pass before.
GainSearch::Reading GainSearch::read (const PassFigures& pass)
{
    Reading r;
    r.gainDb = pass.gainDb;
    r.missLu = pass.out.integratedLufs - settings.targetLufs;
    r.clampOk = clampedShare (pass) <= settings.clampGuardShare;
    r.limiterOk = limiterOk (pass);
    r.peakOk = peakWithin (pass);

    const auto* before = previous();
    r.measuredSlope = before != nullptr && before->gainDb != pass.gainDb && std::isfinite (before->out.integratedLufs);
    if (r.measuredSlope)
        slope = (pass.out.integratedLufs - before->out.integratedLufs) / (r.gainDb - before->gainDb);

    const auto ceilingAtFloor = pass.ceilingDb <= product::ceilingDbtp.min + 1.0e-3f;
    r.bound = ! r.clampOk              ? Bound::clamp
        : ! r.limiterOk                ? Bound::limiter
        : ! r.peakOk && ceilingAtFloor ? Bound::truePeak
        : r.missLu > 0.0               ? Bound::loudness
                                       : Bound::none;
    return r;
}

void GainSearch::narrowBracket (const Reading& r)
{
    if (r.bound != Bound::none && r.gainDb < hi)
    {
        hi = r.gainDb;
        hiPass = passes.size() - 1;
        hiBound = r.bound;
    }
    else if (r.bound == Bound::none && r.peakOk && r.gainDb > lo)
    {
        lo = r.gainDb;
        loPass = passes.size() - 1;
    }
}

// Too quiet at the top of the gain's range, or too loud at its bottom (or with
// every limit kept): the range ends there. A slope that small either way means
// gain hardly moves the loudness (at full compression, or at no intensity).
std::optional<StopReason> GainSearch::endOfRange (const Reading& r) const
{
    const auto g = r.gainDb;
    const auto tooQuiet = r.bound == Bound::none, tooLoud = r.missLu > 0.0 && r.withinLimits();
    if ((tooQuiet && g >= product::maxLearnedGainDb - 1.0e-3) || (tooLoud && g <= -product::maxLearnedGainDb + 1.0e-3))
        return StopReason::gainLimit;
    const auto* before = previous();
    if (r.measuredSlope && slope < minLuPerDb && ((tooQuiet && before->gainDb < g) || (tooLoud && before->gainDb > g)))
        return StopReason::diminishingReturn;
    return std::nullopt;
}

// A secant step toward the target.
double GainSearch::secantStep (const Reading& r) const { return r.gainDb - r.missLu / std::max (slope, minLuPerDb); }

// Where the pass broke a limit, no further than toward the limit.
double GainSearch::underLimit (double next, const Reading& r) const
{
    const auto& pass = passes.back();
    const auto g = r.gainDb;
    if (! r.clampOk)
    {
        const auto guard = settings.clampGuardShare;
        return std::min (next,
                         underGuard (lo, g, loPass ? std::optional (clampedShare (passes[*loPass])) : std::nullopt,
                                     clampedShare (pass), guard, 0.5 * guard));
    }
    if (! r.limiterOk)
        // The time spent deep in reduction grows smoothly with gain: aim a little under the guard.
        return std::min (next,
                         underGuard (lo, g, loPass ? std::optional (limiterShare (passes[*loPass])) : std::nullopt,
                                     limiterShare (pass), settings.limiterGuardShare,
                                     0.8 * settings.limiterGuardShare));
    if (r.bound != Bound::truePeak)
        return next;
    // Between a pass within the ceiling and this one, interpolate. Without one,
    // a secant on the last two passes over it; overshoot between samples often
    // hardly moves with gain while the limiter works, so the step may be long.
    const auto* before = previous();
    const auto aimDbtp = settings.ceilingDb - ceilingMarginDb;
    const auto overAlso = before != nullptr && before->ceilingDb == pass.ceilingDb && before->gainDb != pass.gainDb
        && ! peakWithin (*before);
    const auto peakSlope = overAlso
        ? std::clamp ((pass.out.truePeakDbtp - before->out.truePeakDbtp) / (g - before->gainDb), 0.05, 1.0)
        : 0.5;
    const auto* within = loPass ? &passes[*loPass] : nullptr;
    return std::min (next,
                     within != nullptr && within->ceilingDb == pass.ceilingDb
                         ? interpolate (lo, g, within->out.truePeakDbtp, pass.out.truePeakDbtp, aimDbtp)
                         : g - (pass.out.truePeakDbtp - aimDbtp) / peakSlope);
}

// Within the learned gain's range and strictly inside the bracket, unless the
// pass is to be tried again at its own gain.
double GainSearch::insideBracket (double next, const Reading& r) const
{
    next = std::clamp (next, static_cast<double> (-product::maxLearnedGainDb),
                       static_cast<double> (product::maxLearnedGainDb));
    if ((next <= lo || next >= hi) && next != r.gainDb)
        next = std::isfinite (lo) && std::isfinite (hi) ? 0.5 * (lo + hi) : (std::isfinite (hi) ? hi - 1.0 : lo + 1.0);
    return next;
}

// Closer than this to a limit, another pass would gain less than the aim; the
// reason is the limit the bracket closed on.
std::optional<StopReason> GainSearch::bracketClosed() const
{
    const auto narrow = hi - lo < (hiBound == Bound::loudness ? resolutionDb : limitResolutionDb)
        || (loPass && hiPass && hiBound != Bound::loudness
            && passes[*hiPass].out.integratedLufs - passes[*loPass].out.integratedLufs < aimLu);
    if (! narrow)
        return std::nullopt;
    return hiBound == Bound::clamp   ? StopReason::clampGuard
        : hiBound == Bound::limiter  ? StopReason::limiterGuard
        : hiBound == Bound::truePeak ? StopReason::ceilingLimit
                                     : StopReason::targetReached;
}

// The limiter holds samples under its ceiling; what the true peak rises above it
// depends on the programme, so a lower ceiling leaves that room. Only ever
// lowered: a ceiling that moves both ways can chase its own tail.
float GainSearch::nextCeiling (const Reading& r) const
{
    const auto& pass = passes.back();
    if (r.peakOk)
        return pass.ceilingDb;
    const auto overshoot = pass.out.truePeakDbtp - pass.ceilingDb;
    return std::max (product::ceilingDbtp.min, static_cast<float> (settings.ceilingDb - overshoot - ceilingMarginDb));
}

std::optional<NextPass> GainSearch::stop (StopReason why)
{
    reason = why;
    return std::nullopt;
}

LoopOutcome GainSearch::finish() &&
{
    LoopOutcome outcome;
    outcome.chosen = settings.adjust ? choose() : 0;
    outcome.reason = reason;
    const auto& chosen = passes[outcome.chosen];
    // Out of passes, the reason is the limit the search was closing in on.
    if (reason == StopReason::passLimit)
    {
        const auto closingIn = loPass == outcome.chosen;
        if (std::abs (chosen.out.integratedLufs - settings.targetLufs) <= reachedWithinLu)
            outcome.reason = StopReason::targetReached;
        else if (closingIn && hiBound == Bound::clamp)
            outcome.reason = StopReason::clampGuard;
        else if (closingIn && hiBound == Bound::limiter)
            outcome.reason = StopReason::limiterGuard;
        else if (closingIn && hiBound == Bound::truePeak)
            outcome.reason = StopReason::ceilingLimit;
    }
    outcome.passes = std::move (passes);
    return outcome;
}

// Passes that neither go over the ceiling nor clamp more, nor limit deeply for longer, than allowed.
bool GainSearch::acceptable (const PassFigures& p) const
{
    return peakWithin (p) && clampedShare (p) <= settings.clampGuardShare && limiterOk (p);
}

double GainSearch::clampedShare (const PassFigures& p) const
{
    return samples > 0 ? static_cast<double> (p.clampedSamples) / static_cast<double> (samples) : 0.0;
}

// Within the limiter guard, which only the true-peak limiter answers to.
bool GainSearch::limiterOk (const PassFigures& p) const
{
    return ! truePeakMode (settings) || limiterShare (p) <= settings.limiterGuardShare;
}

bool GainSearch::peakWithin (const PassFigures& p) const { return p.out.truePeakDbtp <= settings.ceilingDb; }

const PassFigures* GainSearch::previous() const { return passes.size() > 1 ? &passes[passes.size() - 2] : nullptr; }

// The acceptable pass nearest the target; failing any, the one with the lowest true peak.
size_t GainSearch::choose() const
{
    std::optional<size_t> best;
    const auto miss = [&] (size_t i) { return std::abs (passes[i].out.integratedLufs - settings.targetLufs); };
    for (size_t i = 0; i < passes.size(); ++i)
        if (acceptable (passes[i]) && (! best || miss (i) < miss (*best)))
            best = i;
    if (best)
        return *best;
    size_t fallback = 0;
    for (size_t i = 1; i < passes.size(); ++i)
        if (passes[i].out.truePeakDbtp < passes[fallback].out.truePeakDbtp)
            fallback = i;
    return fallback;
}
} // namespace zor::host
