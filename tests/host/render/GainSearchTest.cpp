#include "render/GainSearch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace
{
using namespace zor::host;

constexpr int64_t samples = 1'000'000;
constexpr double offsetLu = -20.0; // loudness at no gain, where every dB arrives

// What a pass at a learned gain and "ceiling" would measure: a stand-in for the
// render, shaped to put one limit of the search in the way.
using Programme = std::function<PassFigures (float gainDb, float ceilingDb)>;

PassFigures figures (float gainDb, float ceilingDb, double lufs, double truePeakDbtp)
{
    PassFigures p;
    p.gainDb = gainDb;
    p.ceilingDb = ceilingDb;
    p.out.integratedLufs = lufs;
    p.out.truePeakDbtp = truePeakDbtp;
    p.activity.frames = 1'000'000;
    return p;
}

// Loudness follows gain; the limiter holds the true peak a little under its ceiling.
PassFigures plain (float g, float c) { return figures (g, c, offsetLu + g, c - 0.3); }

struct Search
{
    LoopOutcome outcome;
    int asked = 0; // passes the search asked for after the first
};

Search run (const LoopSettings& settings, const Programme& programme, float learnedGainDb)
{
    GainSearch search (settings, samples);
    NextPass at { learnedGainDb, settings.ceilingDb };
    Search s;
    while (const auto next = search.take (programme (at.gainDb, at.ceilingDb)))
    {
        EXPECT_LE (std::abs (next->gainDb), zor::product::maxLearnedGainDb);
        EXPECT_LE (next->ceilingDb, at.ceilingDb) << "the ceiling is only ever lowered";
        EXPECT_GE (next->ceilingDb, zor::product::ceilingDbtp.min);
        at = *next;
        ++s.asked;
    }
    s.outcome = std::move (search).finish();
    return s;
}

// Each limit the search can stop at, from a learned gain away from the target;
// the pass kept is within every limit the search answers to, and as near the
// target as those limits let it come.
TEST (GainSearch, StopsAtTheLimitInTheWayAndKeepsAPassWithinEveryLimit)
{
    struct Case
    {
        const char* name;
        double targetLufs;
        int limiterMode;
        float learnedGainDb;
        Programme programme;
        StopReason reason;
        float keptFromDb, keptToDb; // the kept pass's gain
    };
    const auto clamping = [] (float g, float c)
    {
        // Past 6 dB the clamp catches more than the guard allows, ten times more every 2 dB.
        auto p = plain (g, c);
        p.clampedSamples = static_cast<int64_t> (samples * defaultClampGuardShare * std::pow (10.0, (g - 6.0) / 2.0));
        return p;
    };
    const auto limiting = [] (float g, float c)
    {
        // Past 9.5 dB the limiter spends more than the guard's time beyond its depth.
        auto p = plain (g, c);
        p.activity.limiterFramesBeyond[limiterGuardDepth] =
            static_cast<uint64_t> (std::max (0.0, 0.02 * (g - 2.0) * static_cast<double> (p.activity.frames)));
        return p;
    };
    const auto peaky = [] (float g, float c)
    {
        // The true peak passes the ceiling at its floor above 7 dB.
        const auto lufs = offsetLu + g;
        return figures (g, c, lufs, std::max (c + 0.3, lufs + 12.0));
    };
    const auto overshooting = [] (float g, float c)
    {
        // Half a dB over whatever "ceiling" the limiter runs at.
        return figures (g, c, offsetLu + g, c + 0.5);
    };
    const auto compressed = [] (float g, float c)
    {
        // Each dB of gain is taken back but for a twentieth.
        return figures (g, c, -16.0 + 0.05 * g, c - 0.3);
    };

    const Case cases[] = {
        { "reachable", -14.0, zor::product::classicLimiter, 2.0f, plain, StopReason::targetReached, 5.8f, 6.2f },
        { "too quiet for the gain's range", -1.0, zor::product::classicLimiter, 10.0f, plain, StopReason::gainLimit,
          18.0f, 18.0f },
        { "too loud at the bottom of the range", -40.0, zor::product::classicLimiter, -10.0f, plain,
          StopReason::gainLimit, -18.0f, -18.0f },
        { "gain hardly moves the loudness", -9.0, zor::product::classicLimiter, 0.0f, compressed,
          StopReason::diminishingReturn, -18.0f, 18.0f },
        { "clamps more past 6 dB", -9.0, zor::product::classicLimiter, 2.0f, clamping, StopReason::clampGuard, 5.0f,
          6.0f },
        { "limits deeply past 9.5 dB", -9.0, zor::product::truePeakLimiter, 2.0f, limiting, StopReason::limiterGuard,
          8.5f, 9.5f },
        { "the classic limiter ignores the limiter guard", -9.0, zor::product::classicLimiter, 2.0f, limiting,
          StopReason::targetReached, 10.8f, 11.2f },
        { "over the ceiling at its floor past 7 dB", -9.0, zor::product::classicLimiter, 2.0f, peaky,
          StopReason::ceilingLimit, 6.0f, 7.0f },
        { "over the ceiling until it is lowered", -14.0, zor::product::classicLimiter, 6.0f, overshooting,
          StopReason::targetReached, 5.8f, 6.2f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoopSettings settings;
        settings.targetLufs = c.targetLufs;
        settings.limiterMode = c.limiterMode;
        const auto s = run (settings, c.programme, c.learnedGainDb);
        const auto& kept = s.outcome.final();
        EXPECT_EQ (describe (s.outcome.reason), describe (c.reason));
        EXPECT_EQ (s.outcome.passes.size(), static_cast<size_t> (s.asked + 1));
        EXPECT_LE (s.outcome.passes.size(), static_cast<size_t> (maxPasses));
        EXPECT_GE (kept.gainDb, c.keptFromDb);
        EXPECT_LE (kept.gainDb, c.keptToDb);
        EXPECT_LE (kept.out.truePeakDbtp, settings.ceilingDb);
        EXPECT_LE (static_cast<double> (kept.clampedSamples) / samples, settings.clampGuardShare);
        if (c.limiterMode == zor::product::truePeakLimiter)
        {
            EXPECT_LE (kept.activity.limiterShareBeyond (limiterGuardDepth), settings.limiterGuardShare);
        }
        if (c.reason == StopReason::targetReached)
        {
            EXPECT_LE (std::abs (kept.out.integratedLufs - c.targetLufs), reachedWithinLu);
        }
    }
}

// Before any step: nothing to measure, or one render asked for.
TEST (GainSearch, StopsAfterTheFirstPassWithNothingToAdjust)
{
    struct Case
    {
        const char* name;
        bool adjust;
        double lufs;
        StopReason reason;
    };
    const Case cases[] = {
        { "silent", true, -std::numeric_limits<double>::infinity(), StopReason::silent },
        { "one render", false, -30.0, StopReason::oneRender },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoopSettings settings;
        settings.adjust = c.adjust;
        const auto s = run (
            settings, [&] (float g, float ceiling) { return figures (g, ceiling, c.lufs, -40.0); }, 0.0f);
        EXPECT_EQ (s.asked, 0);
        EXPECT_EQ (s.outcome.chosen, 0u);
        EXPECT_EQ (describe (s.outcome.reason), describe (c.reason));
    }
}

// Loudness that jumps 12 LU over the target at 6 dB: the bracket closes in on the
// jump only by halves, so the search ends at the pass limit, out of reach of the
// target, and keeps the pass nearest it.
TEST (GainSearch, EndsAtThePassLimitWithThePassNearestTheTarget)
{
    LoopSettings settings;
    settings.targetLufs = -14.0;
    const auto jumping = [] (float g, float c)
    { return figures (g, c, offsetLu + g + (g < 6.0f ? -6.0 : 6.0), c - 0.3); };
    const auto s = run (settings, jumping, -18.0f);
    ASSERT_EQ (s.outcome.passes.size(), static_cast<size_t> (maxPasses));
    const auto& passes = s.outcome.passes;
    for (const auto& p : passes)
        EXPECT_GE (std::abs (p.out.integratedLufs + 14.0), std::abs (s.outcome.final().out.integratedLufs + 14.0));
    EXPECT_EQ (describe (s.outcome.reason), describe (StopReason::passLimit));
}
} // namespace
