/*
 * Drives the veska binary's summary command over folders of result files laid down by writeResult
 * with rendered, skipped and failed. The first test starts every case from the same clean
 * catalogue plus one change, runs the command once with only stdout captured to check the printed
 * lines and exit code, then again with both streams to isolate what stderr said. The JSON test
 * checks that --json reports the same counts. The last test checks that anything other than one
 * folder holding result files is refused on stderr alone, with exit 2 and the folder left as it
 * was.
 */
#include "host/batch/ResultFiles.h"
#include "support/RenderSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using namespace zor::test;

// The runs made without this flag are read as carrying stderr after stdout, which is how each
// stderr complaint below is isolated.
constexpr int stdoutOnly = juce::ChildProcess::wantStdOut;

// A catalogue of three, one of them skipped with its earlier render's figures.
void writeCleanResults (const juce::File& dir)
{
    // The expected figures follow from these three: rendered 2 (a and b, since c is skipped), 1
    // reached and 1 stopped short by "limiter guard", and loudness over 3 OUTs because c keeps its
    // earlier figures, giving min -15.7 (b), median -14.1 (a) and max -13.9 (c).
    EXPECT_TRUE (writeResult (dir, "rock/a.flac.json", rendered ({ "a", true, "target reached", -14.1, -1.2 })));
    EXPECT_TRUE (writeResult (dir, "rock/b.flac.json", rendered ({ "b", false, "limiter guard", -15.7, -1.05 })));
    EXPECT_TRUE (writeResult (dir, "c.flac.json", skipped ("c", rendered ({ "c", true, "target reached", -13.9 }))));
}

// The summary goes to stdout whatever the batch came to; the exit code and a
// line on stderr tell whether anything is left to do.
TEST (SummaryCli, PrintsHowTheCatalogueWentAndExitsWithTwoWhenAnEntryFailedOrAFileWasUnreadable)
{
    struct Case
    {
        const char* name;
        // Runs after the clean catalogue and the empty jazz folder exist, so it may write into
        // jazz.
        std::function<void (const juce::File&)> addToClean;
        // 0 when nothing is left to do, 2 when an entry failed or a result file could not be read.
        int exitCode;
        // Each must be a whole printed line or the end of the first line, which starts with the
        // folder's path, as in "PATH: 3 entries".
        juce::StringArray lines;
        // nullptr means stderr must stay empty.
        const char* complaint; // the one line on stderr, after the folder's path
    };
    // The failure's message arrives as the input path plus ": no such file", yet it is grouped
    // under "no such file" with the input's name listed beneath it; the loudness line still counts
    // 3 OUTs, so a failed entry adds no figures. A truncated JSON counts under unreadable, not
    // failed.
    const Case cases[] = {
        { "clean",
          [] (const juce::File&) {},
          0,
          { "3 entries", "  rendered     2: 1 reached the target, 1 stopped short",
            "                  1  limiter guard", "  failed       0",
            "  skipped      1, 1 with an earlier render's figures",
            "  loudness     min -15.7, median -14.1, max -13.9 LUFS over 3 OUTs", "  unreadable   0" },
          nullptr },
        { "a failure",
          [] (const juce::File& dir)
          { writeResult (dir, "jazz/d.flac.json", failed ("d", inPath ("d") + ": no such file")); },
          2,
          { "4 entries", "  failed       1", "                  1  no such file", "                     d.wav",
            "  loudness     min -15.7, median -14.1, max -13.9 LUFS over 3 OUTs" },
          ": 1 entry failed" },
        { "an unreadable file",
          [] (const juce::File& dir) { dir.getChildFile ("jazz/e.flac.json").replaceWithText ("{\"input\": "); },
          2,
          { "4 entries", "  failed       0", "  unreadable   1" },
          ": 1 result file could not be read" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh folder per case, so one case's added file never reaches the next.
        TempDir tmp;
        writeCleanResults (tmp.dir);
        (tmp / "jazz").createDirectory();
        c.addToClean (tmp.dir);

        const auto out = veska ({ "summary", tmp.dir.getFullPathName() }, stdoutOnly);
        EXPECT_EQ (out.exitCode, c.exitCode) << out.output;
        EXPECT_TRUE (out.output.startsWith (tmp.dir.getFullPathName() + ": ")) << out.output;
        juce::StringArray printed;
        printed.addLines (out.output);
        for (const auto& line : c.lines)
            EXPECT_TRUE (printed.contains (line) || printed[0].endsWith (line)) << "missing: " << line << "\n"
                                                                                << out.output;

        const auto both = veska ({ "summary", tmp.dir.getFullPathName() });
        // Whatever follows the stdout text in the combined output is taken as stderr; this relies
        // on both runs printing the same stdout, with stdout first.
        const auto stderrText = both.output.fromFirstOccurrenceOf (out.output, false, false);
        EXPECT_EQ (stderrText,
                   c.complaint == nullptr ? juce::String() : "veska: " + tmp.dir.getFullPathName() + c.complaint + "\n")
            << both.output;
    }
}

TEST (SummaryCli, JsonCarriesTheSameCounts)
{
    TempDir tmp;
    writeCleanResults (tmp.dir);
    // ASSERT, since every count below depends on both files being there.
    ASSERT_TRUE (writeResult (tmp.dir, "jazz/d.flac.json", failed ("d", inPath ("d") + ": no such file")));
    // A skip with no earlier figures: skipped becomes 2 while skippedWithFigures stays 1 and the
    // OUT count stays 3.
    ASSERT_TRUE (writeResult (tmp.dir, "jazz/e.flac.json", skipped ("e")));

    const auto run = veska ({ "summary", "--json", tmp.dir.getFullPathName() }, stdoutOnly);
    EXPECT_EQ (run.exitCode, 2);
    // The JSON ends with a newline and never uses CRLF line ends.
    EXPECT_TRUE (run.output.endsWith ("}\n") && ! run.output.contains ("\r")) << run.output;
    const auto json = juce::JSON::parse (run.output);
    EXPECT_EQ (json["folder"].toString(), tmp.dir.getFullPathName());
    EXPECT_EQ (static_cast<int> (json["entries"]), 5);
    EXPECT_EQ (static_cast<int> (json["rendered"]), 2);
    EXPECT_EQ (static_cast<int> (json["reached"]), 1);
    EXPECT_EQ (static_cast<int> (json["short"]["limiter guard"]), 1);
    EXPECT_EQ (json["failed"].size(), 1);
    EXPECT_EQ (json["failed"][0]["input"].toString(), inPath ("d"));
    // Grouped by message with the input path stripped off, whereas failed keeps the full input
    // path.
    EXPECT_EQ (json["failedByMessage"][0]["message"].toString(), "no such file");
    EXPECT_EQ (static_cast<int> (json["skipped"]), 2);
    EXPECT_EQ (static_cast<int> (json["skippedWithFigures"]), 1);
    EXPECT_EQ (static_cast<int> (json["outputIntegratedLufs"]["count"]), 3);
    EXPECT_DOUBLE_EQ (static_cast<double> (json["outputIntegratedLufs"]["median"]), -14.1);
    EXPECT_DOUBLE_EQ (static_cast<double> (json["outputTruePeakDbtp"]["max"]), -1.05);
    EXPECT_EQ (static_cast<int> (json["overCeiling"]), 0);
    EXPECT_EQ (json["unreadable"].size(), 0);
}

// Nothing to summarise is a mistake in the command line, said in one line with
// nothing on stdout: a batch's last step must not pass for a clean one.
TEST (SummaryCli, RefusesWhatIsNoFolderOfResultsInOneLine)
{
    struct Case
    {
        const char* name;
        // Creates whatever the case needs inside the temp folder before building the arguments.
        std::function<juce::StringArray (const TempDir&)> setUp; // the arguments after "summary"
        // The expected stderr text after "veska: ".
        std::function<juce::String (const TempDir&)> message;
    };
    const auto path = [] (const juce::File& f) { return f.getFullPathName(); };
    // In "no result files at any depth", a .flac file, a .json.tmp file and a folder named
    // jazz.json together show that only regular files ending in .json are counted, however deep
    // they sit.
    const Case cases[] = {
        { "missing folder", [&] (const TempDir& t) { return juce::StringArray { path (t / "results") }; },
          [&] (const TempDir& t) { return path (t / "results") + ": no such folder"; } },
        { "a file",
          [&] (const TempDir& t)
          {
              writeResult (t.dir, "a.flac.json", rendered ({ "a" }));
              return juce::StringArray { path (t / "a.flac.json") };
          },
          [&] (const TempDir& t) { return path (t / "a.flac.json") + ": is a file, not a folder of results"; } },
        { "empty folder",
          [&] (const TempDir& t)
          {
              (t / "results").createDirectory();
              return juce::StringArray { path (t / "results") };
          },
          [&] (const TempDir& t) { return path (t / "results") + ": holds no result files (*.json)"; } },
        { "no result files at any depth",
          [&] (const TempDir& t)
          {
              (t / "results/rock").createDirectory();
              (t / "results/rock/a.flac").replaceWithText ("fLaC");
              (t / "results/rock/a.flac.json.tmp").replaceWithText ("{}");
              (t / "results/jazz.json").createDirectory();
              return juce::StringArray { path (t / "results"), "--json" };
          },
          [&] (const TempDir& t) { return path (t / "results") + ": holds no result files (*.json)"; } },
        { "no folder", [] (const TempDir&) { return juce::StringArray { "--json" }; },
          [] (const TempDir&)
          { return juce::String ("no DIR: give the folder of results (see veska summary --help)"); } },
        { "two folders",
          [&] (const TempDir& t) {
              // The same folder twice is still two DIRs.
              return juce::StringArray { path (t.dir), path (t.dir) };
          },
          [] (const TempDir&) { return juce::String ("one DIR (see veska summary --help)"); } },
        { "unknown option",
          [&] (const TempDir& t) {
              // An unknown option is refused even after a valid folder.
              return juce::StringArray { path (t.dir), "--text" };
          },
          [] (const TempDir&) { return juce::String ("unknown option '--text' (see veska summary --help)"); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempDir tmp;
        auto args = c.setUp (tmp);
        args.insert (0, "summary");
        // Taken before both runs, so that neither run may create, change or remove anything.
        const auto before = contents (tmp.dir);

        const auto run = veska (args);
        EXPECT_EQ (run.exitCode, 2) << run.output;
        EXPECT_EQ (run.output, "veska: " + c.message (tmp) + "\n");
        // A refusal must leave stdout empty, so a later step reading it sees no summary.
        EXPECT_EQ (veska (args, stdoutOnly).output, juce::String());
        EXPECT_TRUE (before == contents (tmp.dir)) << "files changed, appeared or vanished";
    }
}
} // namespace
