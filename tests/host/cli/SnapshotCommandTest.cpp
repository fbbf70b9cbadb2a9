/*
 * Tests the command-line tool's snapshot subcommand, which renders the plug-in window to an image
 * file without a host. Each passing test builds arguments, runs the tool through runSnapshot, then
 * loads the written file and checks chosen pixels and text areas against theme colours. Saved
 * states and played audio are prepared in-process first, so the image can be compared with what a
 * processor here reports. The refusal test expects exit code 2, a message naming the cause, and no
 * image left behind.
 */
#include "support/EditorSupport.h"
#include "support/ProcessorFixture.h"
#include "support/RenderSupport.h"
#include "support/VeskaProcess.h"
#include "ui/Theme.h"

#include <limits>

namespace
{
using namespace zor::test;
using zor::ui::monoFont;

// Expected colours are read from the theme rather than written as numbers, so the checks follow
// whatever values the theme holds.
const auto& theme = zor::ui::mutableTheme();

// Taking the array by value lets the subcommand name go in front without changing the caller's
// list; {path, "--state", f} runs as "snapshot path --state f".
zor::test::Run runSnapshot (juce::StringArray args)
{
    args.insert (0, "snapshot");
    return zor::test::veska (args);
}

juce::Image snapshot (const juce::String& name, juce::StringArray options = {})
{
    const auto file = artefact (name);
    // Removing any earlier image first means a stale file cannot pass the checks when this run
    // wrote nothing.
    file.deleteFile();
    // The output path is the first argument after the subcommand name, ahead of any options.
    options.insert (0, file.getFullPathName());
    const auto run = runSnapshot (options);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains (file.getFullPathName())) << run.output;
    // If nothing was written this yields an invalid image, which callers catch with isValid or a
    // bounds check before reading pixels.
    return juce::ImageFileFormat::loadFrom (file);
}

TEST (SnapshotCommand, RendersTheWindowOfAFreshInstance)
{
    const auto image = snapshot ("snapshot-default.png");
    // A fresh instance renders at 800 by 520; the status row sits at y 444 and the value row at y
    // 474.
    ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, 800, 520));
    EXPECT_TRUE (pixelIs (image, 2, 2, theme.background));
    EXPECT_TRUE (pixelIs (image, 400, 498, theme.panel));
    EXPECT_TRUE (
        textDrawn (image, { 30, 444, 740, 16 }, "LEARNED", monoFont (10.0f, true), theme.textDim, theme.panel, 1));
    // With no audio heard, the OUT loudness reads "-inf".
    EXPECT_TRUE (
        textDrawn (image, { 522, 474, 248, 16 }, "-inf", monoFont (18.0f, true), theme.tealBright, theme.panel));
}

TEST (SnapshotCommand, ShowsARunningAnalysis)
{
    const auto image = snapshot ("snapshot-analysing.png", { "--analysing" });
    ASSERT_TRUE (image.isValid());
    EXPECT_TRUE (textDrawn (image, { 30, 444, 740, 16 }, VeskaEditor::statusText (true), monoFont (10.0f, true),
                            theme.accentBright, theme.panel, 1));
}

TEST (SnapshotCommand, ShowsASavedState)
{
    VeskaProcessor saved;
    // Each value differs from a fresh instance, so the image can only show it if the state file
    // was read.
    setParam (saved, "bypass", 1.0f);
    setParam (saved, "target", 3.0f);
    saved.computedGainDb = 4.5f;
    saved.computedTiltDb = -2.0f;
    juce::MemoryBlock state;
    saved.getStateInformation (state);
    const auto stateFile = artefact ("snapshot-state.bin");
    ASSERT_TRUE (stateFile.replaceWithData (state.getData(), state.getSize()));

    const auto image = snapshot ("snapshot-state.png", { "--state", stateFile.getFullPathName() });
    ASSERT_TRUE (image.isValid());
    const auto value = monoFont (18.0f, true);
    // Learned gain 4.5 and tilt -2.0 appear as "4.5 dB" and "-2.0 dB" in the first two value
    // columns, at x 30 and 276.
    EXPECT_TRUE (textDrawn (image, { 30, 474, 246, 16 }, "4.5 dB", value, theme.accent, theme.panel));
    EXPECT_TRUE (textDrawn (image, { 276, 474, 246, 16 }, "-2.0 dB", value, theme.accentBright, theme.panel));
    // With bypass set to 1, this pixel is drawn in the accent colour with saturation scaled by
    // 0.9.
    EXPECT_TRUE (pixelIs (image, 697, 46, theme.accent.withMultipliedSaturation (0.9f), 2)) << "bypass on";
}

// Played first, a file leaves the meter and the spectrum as the plug-in would show
// them at its end: OUT LUFS as a processor in process reads it after the same
// blocks, and a spectrum with the tone's peak in it.
TEST (SnapshotCommand, ShowsWhatAPlayedFileLeftInTheMeterAndSpectrum)
{
    constexpr double rate = 44100.0;
    // Four seconds of stereo at 44.1 kHz holding a 1 kHz and a 150 Hz tone, written as 24-bit
    // audio.
    const auto programme = tones (2, static_cast<int> (4 * rate), rate, { { 1000.0, 0.2f }, { 150.0, 0.1f } }, 0.02f);
    const auto played = artefact ("snapshot-played.wav");
    ASSERT_TRUE (writeAudio (played, programme, rate, 24));

    VeskaProcessor saved;
    setLearned (saved, 6.0f, 0.0f);
    juce::MemoryBlock state;
    saved.getStateInformation (state);
    const auto stateFile = artefact ("snapshot-played.state");
    ASSERT_TRUE (stateFile.replaceWithData (state.getData(), state.getSize()));

    // A reference instance with the same state, rate and 512-sample blocks hears the same
    // programme, so its output LUFS gives the text the rendered meter must show.
    auto listener = zor::host::OfflineInstance::linkedIn (2, rate, 512);
    listener->restoreState (state);
    auto heard = programme;
    listener->process (heard);
    const auto expected = VeskaEditor::loudnessText (listener->linked().outputLufs.load());
    // A "-inf" here would match an unplayed render too, so the test would prove nothing.
    ASSERT_NE (expected, "-inf");

    const auto image = snapshot ("snapshot-played.png",
                                 { "--state", stateFile.getFullPathName(), "--play", played.getFullPathName() });
    ASSERT_TRUE (image.isValid());
    EXPECT_TRUE (
        textDrawn (image, { 522, 474, 248, 16 }, expected, monoFont (18.0f, true), theme.tealBright, theme.panel));
    EXPECT_GT (curveSpread (image), 60) << "the spectrum is flat";
    EXPECT_EQ (curveSpread (snapshot ("snapshot-unplayed.png")), 0) << "a fresh instance's spectrum is flat";
}

TEST (SnapshotCommand, RefusesBadArgumentsAndSaysWhy)
{
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto out = temp.getChildFile ("zor-snapshot-refused.png");
    const auto garbage = temp.getChildFile ("zor-snapshot-garbage.bin");
    ASSERT_TRUE (garbage.replaceWithText ("not a saved state"));
    const auto path = out.getFullPathName();
    // The states the render refuses, for the same reasons.
    const auto damaged = temp.getChildFile ("zor-snapshot-nan.state");
    const auto otherKind = temp.getChildFile ("zor-snapshot-other.state");
    {
        VeskaProcessor processor;
        auto tree = processor.apvts.copyState();
        // Writing NaN straight into the tree gives a state in the right format whose learned gain
        // is unusable.
        tree.setProperty ("computedGainDb", std::numeric_limits<double>::quiet_NaN(), nullptr);
        juce::MemoryOutputStream nan, other;
        tree.writeToStream (nan);
        // A readable tree of another type, so the refusal must come from checking the kind, not
        // from parsing.
        juce::ValueTree ("SOMETHING_ELSE").writeToStream (other);
        ASSERT_TRUE (damaged.replaceWithData (nan.getData(), nan.getDataSize()));
        ASSERT_TRUE (otherKind.replaceWithData (other.getData(), other.getDataSize()));
    }

    struct Case
    {
        juce::StringArray args;
        const char* fragment;
    };
    // Missing, repeated or unknown arguments, and a --state with no path, should all print usage;
    // the rest name the exact file problem.
    const Case cases[] = {
        { {}, "usage: veska snapshot" },
        { { path, path }, "usage: veska snapshot" },
        { { path, "--bogus" }, "usage: veska snapshot" },
        { { path, "--state" }, "usage: veska snapshot" },
        { { path, "--state", temp.getChildFile ("zor-no-such-state").getFullPathName() }, "no such file" },
        { { path, "--state", garbage.getFullPathName() }, "zor-snapshot-garbage.bin: not a state saved by this plug-in" },
        { { path, "--state", damaged.getFullPathName() }, "its learned gain is not a number; not a usable saved state" },
        { { path, "--state", otherKind.getFullPathName() }, "not a state saved by this plug-in" },
        { { path, "--state", "/dev/zero" }, "/dev/zero: is a device, not a file" },
        { { temp.getChildFile ("zor-no-such-folder/out.png").getFullPathName() }, "no such folder" },
    };
    for (const auto& c : cases)
    {
        // Deleting the image before each case keeps a file from an earlier case from counting as
        // written by this one.
        out.deleteFile();
        const auto run = runSnapshot (c.args);
        EXPECT_EQ (run.exitCode, 2) << c.args.joinIntoString (" ") << "\n" << run.output;
        EXPECT_TRUE (run.output.contains (c.fragment)) << c.args.joinIntoString (" ") << "\n" << run.output;
        EXPECT_FALSE (out.exists()) << c.args.joinIntoString (" ");
    }
    // The inputs live in the temp folder, so they are removed here.
    for (const auto& file : { garbage, damaged, otherKind })
        file.deleteFile();
}
} // namespace
