/*
 * Tests the batch result files: where a result file sits for an output path, and that failed,
 * skipped and rendered results are written as JSON ending in a Unix newline. A new result replaces
 * the old file whole, with no hidden file left beside it. earlierRendering returns the last
 * rendered report through any number of skips, and a void var for anything else. makeFolders must
 * name the path it could not make and succeed when several threads make the same folders at once.
 */
#include "batch/ResultFile.h"
#include "support/RenderSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
using namespace zor::host;

// Builds the shape a finished render writes: the input and output paths plus a master object. The
// tests use it as the rendered result and compare it only by its JSON text.
juce::var rendered (const juce::File& in, const juce::File& out)
{
    auto* master = new juce::DynamicObject();
    master->setProperty ("reached", true);
    master->setProperty ("stopReason", "target reached");
    auto* report = new juce::DynamicObject();
    report->setProperty ("input", in.getFullPathName());
    report->setProperty ("output", out.getFullPathName());
    report->setProperty ("master", juce::var (master));
    return juce::var (report);
}

TEST (ResultFile, SitsAtOutsPathInTheResultsFolder)
{
    // The result mirrors out's path below outDir under results, with ".json" appended to the whole
    // file name, so "rock/a b.flac" keeps its folder and extension and becomes
    // /data/results/rock/a b.flac.json.
    const juce::File outDir ("/data/mastered"), results ("/data/results");
    EXPECT_EQ (resultFileFor (results, outDir, outDir.getChildFile ("rock/a b.flac")).getFullPathName(),
               "/data/results/rock/a b.flac.json");
    EXPECT_EQ (resultFileFor (results, outDir, outDir.getChildFile ("a.wav")).getFullPathName(),
               "/data/results/a.wav.json");
}

TEST (ResultFile, HoldsEachShapeAsJsonWithUnixLines)
{
    zor::test::TempDir tmp;
    const auto in = tmp / "in/a.wav", out = tmp / "out/rock/a.wav";
    const auto file = tmp / "results/rock/a.wav.json";

    // The results/rock folders don't exist yet, so writeResult has to make them before writing.
    ASSERT_TRUE (writeResult (file, failedResult (in, out, 2, in.getFullPathName() + ": no such file")).wasOk());
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.endsWith ("}\n"));
    EXPECT_FALSE (text.containsChar ('\r'));
    const auto failed = juce::JSON::parse (text);
    EXPECT_EQ (failed["input"].toString(), in.getFullPathName());
    EXPECT_EQ (failed["output"].toString(), out.getFullPathName());
    EXPECT_EQ (static_cast<int> (failed["exitCode"]), 2);
    EXPECT_EQ (failed["error"].toString(), in.getFullPathName() + ": no such file");
    // Exactly four keys: input, output, exitCode and error.
    EXPECT_EQ (failed.getDynamicObject()->getProperties().size(), 4);

    // An empty var as the earlier rendering means nothing is known, so the skip holds only its
    // three keys.
    const auto skipped = skippedResult (in, out, {});
    EXPECT_TRUE (static_cast<bool> (skipped["skipped"]));
    EXPECT_FALSE (skipped.hasProperty ("earlier")) << "nothing known, nothing said";
    EXPECT_EQ (skipped.getDynamicObject()->getProperties().size(), 3);

    // Replaced whole, and nothing hidden left beside it.
    ASSERT_TRUE (writeResult (file, rendered (in, out)).wasOk());
    EXPECT_EQ (juce::JSON::toString (juce::JSON::parse (file)), juce::JSON::toString (rendered (in, out)));
    // The folder is counted first with hidden files ignored and then with them included; 1 both
    // times shows that no hidden temporary file outlives the replace.
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (
                   juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"),
               1);
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

// What a later run carries on: the render's result, however many skips ago.
TEST (ResultFile, EarlierRenderingIsTheLastRenderedResult)
{
    zor::test::TempDir tmp;
    const auto in = tmp / "a.wav", out = tmp / "out/a.wav";
    const auto file = tmp / "a.wav.json";
    const auto made = rendered (in, out);
    const auto same = [] (const juce::var& a, const juce::var& b)
    { return juce::JSON::toString (a) == juce::JSON::toString (b); };

    // A file that doesn't exist yields a void var, not an error.
    EXPECT_TRUE (earlierRendering (file).isVoid()) << "no file";
    ASSERT_TRUE (writeResult (file, made).wasOk());
    EXPECT_TRUE (same (earlierRendering (file), made));
    ASSERT_TRUE (writeResult (file, skippedResult (in, out, earlierRendering (file))).wasOk());
    EXPECT_TRUE (same (earlierRendering (file), made)) << "carried through a skip";
    ASSERT_TRUE (writeResult (file, skippedResult (in, out, earlierRendering (file))).wasOk());
    EXPECT_TRUE (same (earlierRendering (file), made)) << "and through a second";

    // Each of these, written over the render, makes earlierRendering void: a failure or a bare
    // skip carries no render, and an array is not an object.
    const std::pair<const char*, juce::var> nothingKnown[] = {
        { "a failure", failedResult (in, out, 2, "no such file") },
        { "a skip that knew nothing", skippedResult (in, out, {}) },
        { "a list", juce::var (juce::Array<juce::var> { made }) },
    };
    for (const auto& [name, held] : nothingKnown)
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (writeResult (file, held).wasOk());
        EXPECT_TRUE (earlierRendering (file).isVoid());
    }
    // Truncated JSON counts as no earlier render rather than as an error.
    ASSERT_TRUE (file.replaceWithText ("{ \"input\": cut off"));
    EXPECT_TRUE (earlierRendering (file).isVoid()) << "damaged";
    ASSERT_TRUE (file.deleteFile() && file.createDirectory());
    EXPECT_TRUE (earlierRendering (file).isVoid()) << "a folder";
}

TEST (ResultFile, AFileThatCannotBeWrittenSaysWhere)
{
    zor::test::TempDir tmp;
    // A plain file named results stands where the folder must go, so the error has to start with
    // that blocking path and ": ".
    ASSERT_TRUE ((tmp / "results").replaceWithText ("a file where the folder should be"));
    const auto file = tmp / "results/a.wav.json";
    const auto written = writeResult (file, skippedResult (tmp / "a.wav", tmp / "out/a.wav", {}));
    ASSERT_TRUE (written.failed());
    EXPECT_TRUE (written.getErrorMessage().startsWith ((tmp / "results").getFullPathName() + ": "))
        << written.getErrorMessage();
}
// The tasks of an array start together and make the same folders at once.
TEST (ResultFile, FoldersMadeAtOnceByManyAreMadeForAll)
{
    zor::test::TempDir tmp;
    // Forty rounds, each in a fresh folder, give the race many chances to show.
    for (int round = 0; round < 40; ++round)
    {
        const auto folder = (tmp / juce::String (round)).getChildFile ("a/b/c/d");
        std::atomic<int> ready { 0 }, failed { 0 };
        std::vector<std::thread> makers;
        for (int t = 0; t < 6; ++t)
            makers.emplace_back (
                [&]
                {
                    // Each thread counts itself in and then spins until all six are in, so their
                    // makeFolders calls start as close together as possible.
                    for (++ready; ready < 6;)
                        std::this_thread::yield();
                    // A thread that finds a folder already made by another must not count as
                    // failed.
                    if (makeFolders (folder).failed())
                        ++failed;
                });
        for (auto& m : makers)
            m.join();
        ASSERT_EQ (failed.load(), 0) << "round " << round;
        ASSERT_TRUE (folder.isDirectory());
    }
    ASSERT_TRUE ((tmp / "file").replaceWithText ("in the way"));
    // The message names the folder that could not be made, not the file in its way, followed by ":
    // cannot create the folder".
    const auto blocked = makeFolders ((tmp / "file").getChildFile ("sub"));
    ASSERT_TRUE (blocked.failed());
    EXPECT_TRUE (
        blocked.getErrorMessage().startsWith ((tmp / "file/sub").getFullPathName() + ": cannot create the folder"))
        << blocked.getErrorMessage();
}
} // namespace
