#include "render/SegmentChoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
using namespace zor::host;

constexpr double stepSeconds = 0.1;

struct Stretch
{
    double seconds, lufs;
};

// Steps at each stretch's loudness, each a little off it (a fixed seed), as music is.
std::vector<double> stepsOf (const std::vector<Stretch>& stretches)
{
    std::mt19937 rng (3);
    std::uniform_real_distribution<double> wobbleDb (-1.0, 1.0);
    std::vector<double> energies;
    for (const auto& s : stretches)
        for (auto i = std::lround (s.seconds / stepSeconds); i > 0; --i)
            energies.push_back (std::isinf (s.lufs) ? 0.0 : std::pow (10.0, (s.lufs + wobbleDb (rng) + 0.691) / 10.0));
    return energies;
}

int stepAt (double seconds) { return static_cast<int> (std::lround (seconds / stepSeconds)); }

// Where IN's loudness changes for long, a section starts; every section that
// matters to the gated loudness has a segment, whatever the count wanted; the
// loudest 3 s are a segment; none overlaps another; the loudest onset after
// quiet is heard for its peak.
TEST (SegmentChoice, GivesEverySectionThatMattersASegment)
{
    const auto silence = -std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        std::vector<Stretch> stretches;
        int wanted;
        std::vector<double> starts; // of the sections, seconds
        std::vector<bool> heard; // whether each section must have a segment
        double onset; // seconds; negative: none is looked for
    };
    const Case cases[] = {
        { "one level", { { 180.0, -12.0 } }, 6, { 0.0 }, { true }, 0.0 },
        { "a song: intro, chorus, breakdown, chorus, a far quieter outro",
          { { 20.0, -30.0 }, { 30.0, -10.0 }, { 30.0, -20.0 }, { 30.0, -11.0 }, { 20.0, -50.0 } },
          4,
          { 0.0, 20.0, 50.0, 80.0, 110.0 },
          { true, true, true, true, false },
          20.0 },
        { "silence, then a loud entry",
          { { 10.0, silence }, { 40.0, -9.0 }, { 10.0, -30.0 }, { 20.0, -10.0 } },
          4,
          { 0.0, 10.0, 50.0, 60.0 },
          { false, true, true, true },
          10.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto energies = stepsOf (c.stretches);
        const auto chosen = chooseSegments (energies, stepSeconds, c.wanted);

        ASSERT_EQ (chosen.sections.size(), c.starts.size());
        for (size_t i = 0; i < c.starts.size(); ++i)
            EXPECT_NEAR (chosen.sections[i].firstStep, stepAt (c.starts[i]), stepAt (1.0)) << "section " << i;
        EXPECT_EQ (chosen.sections.back().end(), static_cast<int> (energies.size()));

        const auto length = stepAt (segmentSeconds);
        for (size_t i = 0; i < c.heard.size(); ++i)
        {
            const auto& section = chosen.sections[i];
            const auto segments = std::count_if (chosen.windows.begin(), chosen.windows.end(),
                                                 [&] (const StepSpan& w) {
                                                     return w.firstStep + length / 2 >= section.firstStep
                                                         && w.firstStep + length / 2 < section.end();
                                                 });
            if (c.heard[i])
            {
                EXPECT_GE (segments, 1) << "section " << i << " has no segment";
            }
        }
        EXPECT_GE (static_cast<int> (chosen.windows.size()), c.wanted);

        double loudest = -1.0;
        int loudestStart = 0;
        for (int k = 0; k + length <= static_cast<int> (energies.size()); ++k)
        {
            double sum = 0.0;
            for (int j = k; j < k + length; ++j)
                sum += energies[static_cast<size_t> (j)];
            if (sum > loudest)
                loudest = sum, loudestStart = k;
        }
        EXPECT_TRUE (std::any_of (chosen.windows.begin(), chosen.windows.end(),
                                  [&] (const StepSpan& w) { return w.firstStep == loudestStart; }))
            << "the loudest 3 s, from step " << loudestStart;
        for (size_t i = 1; i < chosen.windows.size(); ++i)
            EXPECT_LE (chosen.windows[i - 1].end(), chosen.windows[i].firstStep) << "segments overlap";

        // The onset is heard: by a segment that starts there, or one of its own.
        const auto onset = stepAt (c.onset);
        const auto heardFrom = [onset] (const StepSpan& s) { return s.firstStep <= onset && onset < s.end(); };
        EXPECT_TRUE (std::any_of (chosen.windows.begin(), chosen.windows.end(), heardFrom)
                     || std::any_of (chosen.peaks.begin(), chosen.peaks.end(), heardFrom))
            << "the onset at " << c.onset << " s";
    }
}

// Nothing to choose from, or less than one segment's length: all of it.
TEST (SegmentChoice, TakesAllOfAFileShorterThanASegment)
{
    EXPECT_TRUE (chooseSegments ({}, stepSeconds, 6).windows.empty());
    const auto energies = stepsOf ({ { 2.0, -14.0 } });
    const auto chosen = chooseSegments (energies, stepSeconds, 6);
    ASSERT_EQ (chosen.windows.size(), 1u);
    EXPECT_EQ (chosen.windows[0].firstStep, 0);
    EXPECT_EQ (chosen.windows[0].steps, static_cast<int> (energies.size()));
}
} // namespace
