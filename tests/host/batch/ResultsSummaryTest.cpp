/*
 * Tests how the summariser turns a batch's per-file result JSON into one summary. The summary
 * holds counts of rendered, reached, failed, skipped and unreadable entries, and the reasons
 * renders stopped short. It also holds failures grouped by message, spreads of the outputs'
 * loudness and true peak, and a count of outputs over their own ceiling. Entries are built with
 * the ResultFiles.h helpers and handed to summarise as ResultFile values with made-up paths,
 * except in the folder test, which writes real files for summariseFolder. The last test checks
 * that summaryText and summaryJson tell the same story from one summary.
 */
#include "batch/ResultsSummary.h"
#include "host/batch/ResultFiles.h"
#include "support/RenderSupport.h"

#include <gtest/gtest.h>

#include <iterator>
#include <utility>
#include <vector>

namespace
{
using namespace zor::test;
using zor::host::ResultFile;
using zor::host::summarise;

// Pairs each content with a path built from its position, taken from files.size() before the push,
// so three contents get /results/0.json, /results/1.json and /results/2.json in their given order.
std::vector<ResultFile> resultFiles (const std::vector<juce::var>& contents)
{
    std::vector<ResultFile> files;
    for (const auto& content : contents)
        files.push_back ({ "/results/" + juce::String (static_cast<int> (files.size())) + ".json", content });
    return files;
}

// A var copy shares its DynamicObject, so taking the object by value still changes the caller's
// object; every caller here passes a freshly built entry, and only objects may be passed, since
// the pointer is used unchecked.
juce::var withProperty (juce::var object, const char* name, const juce::var& value)
{
    object.getDynamicObject()->setProperty (name, value);
    return object;
}

using Counts = std::vector<std::pair<juce::String, int>>;

TEST (ResultsSummary, CountsEachKindOfEntryAndWhyRendersStoppedShort)
{
    // Expected count for each kind of entry in one case; reached is a subset of rendered, and
    // skippedWithFigures is a subset of skipped.
    struct Tally
    {
        int rendered, reached, failed, skipped, skippedWithFigures, unreadable;
    };
    struct Case
    {
        const char* name;
        std::vector<juce::var> results;
        Tally tally;
        Counts shortByReason;
    };
    // A failure whose message starts with the entry's own input path, the shape the grouping test
    // strips.
    const auto notReadable = [] (const char* name)
    { return failed (name, inPath (name) + ": not a readable audio file"); };
    // A rendered report with reached false and the given stop reason, keeping the default loudness
    // and peak.
    auto stopped = [] (const char* name, const char* reason) { return rendered ({ name, false, reason }); };

    // In the "short" case the reasons come most frequent first, then by name, so pass limit (2)
    // leads the three reasons seen once. In "not results", the test expects 11 of the 12 contents
    // to be unreadable: void, an array, an object with only an input, and reports whose master,
    // output, outputLoudness or settings are cut or of the wrong type. Also unreadable: a skip
    // marked false, a skip whose earlier entry is a failure, and failures with a void exit code or
    // an empty error. Only j counts as rendered.
    const Case cases[] = {
        { "all reached", { rendered ({ "a" }), rendered ({ "b" }) }, { 2, 2, 0, 0, 0, 0 }, {} },
        // Reached is the report's word, whatever stopped the passes.
        { "reached after one render",
          { rendered ({ "a", true, "one learn, one render" }), stopped ("b", "one learn, one render") },
          { 2, 1, 0, 0, 0, 0 },
          { { "one learn, one render", 1 } } },
        { "short, most first, alike counts by name",
          { stopped ("a", "limiter guard"), stopped ("b", "pass limit"), rendered ({ "c" }),
            stopped ("d", "pass limit"), stopped ("e", "clamp guard"),
            rendered ({ "f", false, "nothing to measure", {}, {} }) },
          { 6, 1, 0, 0, 0, 0 },
          { { "pass limit", 2 }, { "clamp guard", 1 }, { "limiter guard", 1 }, { "nothing to measure", 1 } } },
        { "failed", { notReadable ("a"), rendered ({ "b" }), notReadable ("c") }, { 1, 1, 2, 0, 0, 0 }, {} },
        { "skipped with and without an earlier render",
          { skipped ("a", rendered ({ "a" })), skipped ("b"), skipped ("c", stopped ("c", "gain limit")) },
          { 0, 0, 0, 3, 2, 0 },
          {} },
        { "not results",
          { juce::var(), juce::JSON::parse ("[1, 2]"), juce::JSON::parse (R"({"input": "/catalogue/a.wav"})"),
            withProperty (rendered ({ "b" }), "master", juce::JSON::parse (R"({"reached": true})")),
            withProperty (rendered ({ "c" }), "output", 3),
            withProperty (rendered ({ "d" }), "outputLoudness", juce::JSON::parse (R"({"integratedLufs": -14})")),
            withProperty (rendered ({ "e" }), "settings", juce::JSON::parse (R"({"targetLufs": -14})")),
            withProperty (skipped ("f"), "skipped", false), skipped ("g", notReadable ("g")),
            withProperty (notReadable ("h"), "exitCode", juce::var()), withProperty (notReadable ("i"), "error", ""),
            rendered ({ "j" }) },
          { 1, 1, 0, 0, 0, 11 },
          {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto s = summarise (resultFiles (c.results));
        const auto& t = c.tally;
        // Every content counts as one entry, whatever its kind, including those that could not be
        // read.
        EXPECT_EQ (s.entries, static_cast<int> (c.results.size()));
        EXPECT_EQ (s.rendered, t.rendered);
        EXPECT_EQ (s.reached, t.reached);
        EXPECT_EQ (s.shortByReason, c.shortByReason);
        EXPECT_EQ (static_cast<int> (s.failed.size()), t.failed);
        EXPECT_EQ (s.skipped, t.skipped);
        EXPECT_EQ (s.skippedWithFigures, t.skippedWithFigures);
        EXPECT_EQ (s.unreadable.size(), t.unreadable);
        // Short renders and skips leave a summary clean; only failures or unreadable entries spoil
        // it.
        EXPECT_EQ (s.clean(), t.failed == 0 && t.unreadable == 0);
    }
}

// A message starts with the path of the file at fault, which no other entry shares:
// without it, the entries that failed alike fall into one group.
TEST (ResultsSummary, GroupsFailuresByTheirMessageWithoutTheFilesPath)
{
    // Starts with ": " so that, once the path is stripped, substring (2) yields the group's
    // message without the separator.
    const auto notAudio = ": not a readable audio file (WAV, AIFF, FLAC or Ogg Vorbis expected)";
    const auto s = summarise (resultFiles ({
        failed ("a", inPath ("a") + notAudio),
        failed ("b", outPath ("b") + ": already exists (use --force to overwrite it)"),
        failed ("c", inPath ("c") + notAudio),
        failed ("d", "standard output: the report could not be written"),
        failed ("e", outPath ("e") + ": already exists (use --force to overwrite it)"),
        failed ("f", inPath ("f") + notAudio),
        // Another file's path in front is part of the message.
        failed ("g", inPath ("a") + notAudio),
    }));

    // s.failed keeps every failed entry in input order with its input, output and error as
    // written; the grouping works on a copy of the message.
    ASSERT_EQ (s.failed.size(), 7u);
    EXPECT_EQ (s.failed[1].input, inPath ("b"));
    EXPECT_EQ (s.failed[1].output, outPath ("b"));
    // The full error, path included, stays on the entry even though its group's message drops the
    // path.
    EXPECT_EQ (s.failed[6].error, inPath ("a") + notAudio);

    struct Group
    {
        juce::String message;
        juce::StringArray inputs;
    };
    // When the path in front is the entry's output, it becomes the word OUT. Groups come largest
    // first (3, 2, 1, 1), with inputs in entry order. The group for g comes before d's although d
    // failed first, so a tie between groups is not broken by order of appearance.
    const Group expected[] = {
        { juce::String (notAudio).substring (2), { inPath ("a"), inPath ("c"), inPath ("f") } },
        { "OUT: already exists (use --force to overwrite it)", { inPath ("b"), inPath ("e") } },
        { inPath ("a") + notAudio, { inPath ("g") } },
        { "standard output: the report could not be written", { inPath ("d") } },
    };
    ASSERT_EQ (s.failedByMessage.size(), std::size (expected));
    for (size_t i = 0; i < std::size (expected); ++i)
    {
        EXPECT_EQ (s.failedByMessage[i].message, expected[i].message) << i;
        EXPECT_EQ (s.failedByMessage[i].inputs, expected[i].inputs) << i;
    }
}

// OUT's loudness and true peak over the rendered and the skipped that kept an
// earlier render's figures; silence has neither and is counted apart.
TEST (ResultsSummary, SpreadsOutsFiguresWithSilenceCountedApart)
{
    // Expected spread: how many entries had a figure, how many were void (silent), and the min,
    // median and max of the figures.
    struct Spread
    {
        int count, silent;
        double min, median, max;
    };
    struct Case
    {
        const char* name;
        std::vector<juce::var> results;
        Spread lufs, truePeak;
    };
    // A reached render with the given figures; a void figure marks silence for that measure.
    const auto out = [] (const char* name, const juce::var& lufs, const juce::var& peak) {
        return rendered ({ name, true, "target reached", lufs, peak });
    };
    // Worked medians: an even count averages the two middle values, so loudness -16, -15, -14, -13
    // gives -14.5 and peaks -4, -2, -1.5, -1 give -1.75. In "silence apart", d has no loudness but
    // a -60 peak, so it is silent for one measure and counted for the other. With no figures at
    // all, the spread is expected to read zero.
    const Case cases[] = {
        { "one", { out ("a", -14.2, -1.3) }, { 1, 0, -14.2, -14.2, -14.2 }, { 1, 0, -1.3, -1.3, -1.3 } },
        { "odd: the middle one",
          { out ("a", -13.0, -1.0), out ("b", -16.0, -3.0), out ("c", -14.5, -2.5) },
          { 3, 0, -16.0, -14.5, -13.0 },
          { 3, 0, -3.0, -2.5, -1.0 } },
        { "even: between the two middle ones",
          { out ("a", -13.0, -1.0), out ("b", -16.0, -4.0), out ("c", -14.0, -2.0), out ("d", -15.0, -1.5) },
          { 4, 0, -16.0, -14.5, -13.0 },
          { 4, 0, -4.0, -1.75, -1.0 } },
        { "silence apart",
          { out ("a", {}, {}), out ("b", -14.0, -1.0), out ("c", -15.0, -2.0), out ("d", {}, -60.0) },
          { 2, 2, -15.0, -14.5, -14.0 },
          { 3, 1, -60.0, -2.0, -1.0 } },
        { "skipped with figures in, without out; failed out",
          { skipped ("a", out ("a", -12.0, -0.5)), skipped ("b"), out ("c", -14.0, -1.0),
            failed ("d", inPath ("d") + ": no such file") },
          { 2, 0, -14.0, -13.0, -12.0 },
          { 2, 0, -1.0, -0.75, -0.5 } },
        { "nothing but silence", { out ("a", {}, {}) }, { 0, 1, 0.0, 0.0, 0.0 }, { 0, 1, 0.0, 0.0, 0.0 } },
    };
    // EXPECT_DOUBLE_EQ allows a few units in the last place, so averaged medians need not be
    // bit-exact.
    const auto expectSpread = [] (const zor::host::FigureSpread& got, const Spread& want)
    {
        EXPECT_EQ (got.count, want.count);
        EXPECT_EQ (got.silent, want.silent);
        EXPECT_DOUBLE_EQ (got.min, want.min);
        EXPECT_DOUBLE_EQ (got.median, want.median);
        EXPECT_DOUBLE_EQ (got.max, want.max);
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto s = summarise (resultFiles (c.results));
        {
            SCOPED_TRACE ("integrated loudness");
            expectSpread (s.integratedLufs, c.lufs);
        }
        {
            SCOPED_TRACE ("true peak");
            expectSpread (s.truePeakDbtp, c.truePeak);
        }
    }
}

// Each OUT against the ceiling it was rendered for, not the default one.
TEST (ResultsSummary, CountsOutsOverTheirOwnCeiling)
{
    // Every output here is at -14 LUFS; only the peak and the ceiling it was rendered for change.
    const auto out = [] (const char* name, const juce::var& peak, double ceiling) {
        return rendered ({ name, true, "target reached", -14.0, peak, ceiling });
    };
    const auto s = summarise (resultFiles ({
        out ("within rounding", -0.96, -1.0),
        out ("over", -0.94, -1.0),
        out ("over a lower ceiling", -1.5, -2.0),
        out ("under a higher ceiling", -0.5, -0.1),
        out ("silent", {}, -1.0),
        skipped ("earlier over", out ("earlier over", 0.2, -1.0)),
        skipped ("earlier under", out ("earlier under", -1.2, -1.0)),
        failed ("failed", inPath ("failed") + ": no such file"),
    }));
    // The three over are "over" (-0.94 is 0.06 above -1.0), "over a lower ceiling" (0.5 above
    // -2.0, though under the default -1.0) and the earlier render at 0.2. "within rounding" is
    // only 0.04 above its ceiling; the silent output, the skip without an earlier render and the
    // failure have no peak to test.
    EXPECT_EQ (s.overCeiling, 3);
}

TEST (ResultsSummary, ReadsEveryJsonFileUnderTheFolderInTheOrderOfTheirPaths)
{
    TempDir tmp;
    const auto& dir = tmp.dir;
    // Files are written out of path order so that the expected order of s.failed shows that
    // summariseFolder sorts by path, not by writing order.
    ASSERT_TRUE (writeResult (dir, "rock/b.flac.json", failed ("rock b", inPath ("rock b") + ": no such file")));
    ASSERT_TRUE (writeResult (dir, "a.flac.json", failed ("a", inPath ("a") + ": no such file")));
    ASSERT_TRUE (writeResult (dir, "rock/deeper/c.flac.json", failed ("c", inPath ("c") + ": no such file")));
    ASSERT_TRUE (writeResult (dir, "jazz/d.flac.json", rendered ({ "d" })));
    // JSON cut off mid-key, and below it an empty file: both are result files by name but
    // unreadable.
    ASSERT_TRUE ((tmp / "jazz/cut.flac.json").replaceWithText (R"({"input": "/catalogue/cut.wav", "outp)"));
    ASSERT_TRUE ((tmp / "jazz/empty.flac.json").replaceWithText (""));
    // Not result files: other names, and a folder named like one.
    ASSERT_TRUE ((tmp / "notes.txt").replaceWithText ("{}"));
    // These four must not count as entries: a .txt, the audio file beside its report, a folder
    // whose name ends in .json, and a dot-named temporary left beside a result.
    ASSERT_TRUE ((tmp / "jazz/d.flac").replaceWithText ("fLaC"));
    ASSERT_TRUE ((tmp / "folder.json").createDirectory().wasOk());
    // What a render killed before its rename leaves beside the result.
    ASSERT_TRUE (writeResult (dir, "jazz/.e.flac.veska-4242-0.json", rendered ({ "e" })));

    const auto s = zor::host::summariseFolder (dir);
    // The summary records the folder's full path.
    EXPECT_EQ (s.folder, dir.getFullPathName());
    // Six entries: the three failures, d's render, and the two unreadable files.
    EXPECT_EQ (s.entries, 6);
    EXPECT_EQ (s.rendered, 1);
    ASSERT_EQ (s.failed.size(), 3u);
    EXPECT_EQ (s.failed[0].input, inPath ("a"));
    EXPECT_EQ (s.failed[1].input, inPath ("rock b"));
    EXPECT_EQ (s.failed[2].input, inPath ("c"));
    // Unreadable files are listed by full path, in path order, cut before empty.
    EXPECT_EQ (s.unreadable,
               juce::StringArray ((tmp / "jazz/cut.flac.json").getFullPathName(),
                                  (tmp / "jazz/empty.flac.json").getFullPathName()));
}

// The text a person reads and the JSON a script reads, from one summary.
TEST (ResultsSummary, TextAndJsonTellTheSame)
{
    std::vector<juce::var> results {
        rendered ({ "a", true, "target reached", -14.0, -1.0 }),
        rendered ({ "b", false, "limiter guard", -15.5, -0.9 }),
        rendered ({ "c", false, "nothing to measure", {}, {} }),
        skipped ("d", rendered ({ "d", true, "target reached", -13.9, -1.3 })),
        skipped ("e"),
    };
    for (const auto* name : { "f", "g", "h", "i", "j" })
        results.push_back (failed (name, inPath (name) + ": no such file"));
    results.push_back (failed ("k", outPath ("k") + ": already exists (use --force to overwrite it)"));
    auto files = resultFiles (results);
    // A void content stands for a file that could not be parsed; its path is what the unreadable
    // line shows.
    files.push_back ({ "/results/broken.json", juce::var() });
    const auto s = summarise (files);

    // Twelve entries: three rendered, two skipped, six failed, one unreadable. Loudness is taken
    // over a, b and the skipped d (-14.0, -15.5, -13.9), giving median -14.0 and one decimal;
    // peaks (-1.0, -0.9, -1.3) get two decimals. Only b, at 0.1 dB above its -1.0 ceiling, is
    // over. A group lists three file names and then "and N more".
    const auto text = summaryText (s);
    for (const auto* line : {
             "12 entries\n",
             "\n  rendered     3: 1 reached the target, 2 stopped short\n",
             "\n                  1  limiter guard\n",
             "\n                  1  nothing to measure\n",
             "\n  failed       6\n",
             "\n                  5  no such file\n                     f.wav, g.wav, h.wav and 2 more\n",
             "\n                  1  OUT: already exists (use --force to overwrite it)\n                     k.wav\n",
             "\n  skipped      2, 1 with an earlier render's figures\n",
             "\n  loudness     min -15.5, median -14.0, max -13.9 LUFS over 3 OUTs; 1 silent OUT left out\n",
             "\n  true peak    min -1.30, median -1.00, max -0.90 dBTP over 3 OUTs; 1 silent OUT left out\n",
             "\n  over ceiling 1 (true peak more than 0.05 dB over OUT's own ceiling)\n",
             "\n  unreadable   1\n                     /results/broken.json\n",
         })
        EXPECT_TRUE (text.contains (line)) << "missing: " << line << "\n" << text;

    // Round-trips the JSON through text so the checks see what a script reading the output would
    // parse.
    const auto json = juce::JSON::parse (juce::JSON::toString (zor::host::summaryJson (s)));
    EXPECT_EQ (static_cast<int> (json["entries"]), 12);
    EXPECT_EQ (static_cast<int> (json["rendered"]), 3);
    EXPECT_EQ (static_cast<int> (json["reached"]), 1);
    // Stop reasons become keys of one object, each mapped to its count.
    EXPECT_EQ (juce::JSON::toString (json["short"], true), R"({"limiter guard": 1, "nothing to measure": 1})");
    EXPECT_EQ (json["failed"].size(), 6);
    // Entry 5 is k, the sixth failure; the JSON keeps the full error, path and all.
    EXPECT_EQ (json["failed"][5]["error"].toString(), outPath ("k") + ": already exists (use --force to overwrite it)");
    // The largest group comes first, its message without the path and its count matching its list
    // of inputs.
    EXPECT_EQ (json["failedByMessage"][0]["message"].toString(), "no such file");
    EXPECT_EQ (static_cast<int> (json["failedByMessage"][0]["count"]), 5);
    EXPECT_EQ (json["failedByMessage"][0]["inputs"].size(), 5);
    EXPECT_EQ (static_cast<int> (json["skipped"]), 2);
    EXPECT_EQ (static_cast<int> (json["skippedWithFigures"]), 1);
    EXPECT_EQ (juce::JSON::toString (json["outputIntegratedLufs"], true),
               R"({"count": 3, "silent": 1, "min": -15.5, "median": -14.0, "max": -13.9})");
    EXPECT_EQ (static_cast<int> (json["overCeiling"]), 1);
    EXPECT_EQ (json["unreadable"][0].toString(), "/results/broken.json");

    // With no figure at all, the spread has no numbers to make up.
    const auto silent = zor::host::summaryJson (summarise (resultFiles ({ rendered ({ "a", false, "x", {}, {} }) })));
    // An empty spread writes nulls for min, median and max, while its counts stay numbers.
    EXPECT_EQ (juce::JSON::toString (silent["outputTruePeakDbtp"], true),
               R"({"count": 0, "silent": 1, "min": null, "median": null, "max": null})");
    EXPECT_TRUE (summaryText (summarise (resultFiles ({ rendered ({ "a", false, "x", {}, {} }) })))
                     .contains ("\n  true peak    no figures; 1 silent OUT left out\n"));
}
} // namespace
