#pragma once

#include "render/Passes.h"

#include <optional>
#include <vector>

namespace zor::host
{
// The learned gain and "ceiling" the next pass renders with.
struct NextPass
{
    float gainDb = 0.0f, ceilingDb = 0.0f;
};

// The search for the learned gain that brings OUT to its target, apart from the
// renders: each pass as measured goes in, and out comes the gain to render next
// (a secant step on loudness against gain, bent back under a guard a pass broke)
// or the reason to stop. At the current ceiling it keeps a bracket: the highest
// gain known to fall short of the target within every limit (lo), and the lowest
// known to overshoot it or break a limit (hi); the next gain stays strictly
// between them. Over the ceiling, the next pass also gets a lower "ceiling".
class GainSearch
{
public:
    // Below this a further dB of gain only drives the limiter harder.
    static constexpr double minLuPerDb = 0.1;

    // `samples` counts every channel's samples of the file the passes render.
    GainSearch (const LoopSettings& settings, int64_t samples);

    // The pass just rendered, at the gain last asked for (the first at the learned
    // one); what the next renders with, or nothing once the search has stopped.
    std::optional<NextPass> take (PassFigures pass);

    size_t passCount() const noexcept { return passes.size(); }

    // Within the ceiling and every guard.
    bool acceptable (const PassFigures& p) const;

    // The passes, the one to keep and why the search ended; its state is the caller's.
    LoopOutcome finish() &&;

private:
    // What keeps the gain from rising further.
    enum class Bound
    {
        none,
        loudness,
        clamp,
        limiter,
        truePeak // over the ceiling with the "ceiling" parameter already at its lowest
    };

    // One pass against the target and every limit.
    struct Reading
    {
        double gainDb = 0.0, missLu = 0.0;
        bool clampOk = true, limiterOk = true, peakOk = true;
        bool measuredSlope = false; // the slope was measured from this pass and the one before
        Bound bound = Bound::none;
        bool withinLimits() const noexcept { return clampOk && limiterOk && peakOk; }
    };

    Reading read (const PassFigures& pass);
    void narrowBracket (const Reading& r);
    std::optional<StopReason> endOfRange (const Reading& r) const;
    double secantStep (const Reading& r) const;
    double underLimit (double next, const Reading& r) const;
    double insideBracket (double next, const Reading& r) const;
    std::optional<StopReason> bracketClosed() const;
    float nextCeiling (const Reading& r) const;
    std::optional<NextPass> stop (StopReason why);

    double clampedShare (const PassFigures& p) const;
    bool limiterOk (const PassFigures& p) const;
    bool peakWithin (const PassFigures& p) const;
    const PassFigures* previous() const;
    size_t choose() const;

    LoopSettings settings;
    int64_t samples = 0;
    std::vector<PassFigures> passes;
    StopReason reason = StopReason::oneRender;
    double lo, hi;
    std::optional<size_t> loPass, hiPass;
    Bound hiBound = Bound::loudness;
    double slope = 1.0; // LU per dB; the first step assumes every dB arrives
};
} // namespace zor::host
