/*
 * Loads the built plug-in bundle through an offline host, puts its editor in a real top-level
 * window and drives it as a user and a host would. One test moves the display's pointer with
 * xdotool to click the learn button, plays a programme set to -20 LUFS by the plug-in's own meter,
 * and reads the learned gain back from the saved state. The other opens and closes the editor ten
 * times while a second thread keeps playing blocks, then checks that no window is left on the
 * desktop and that the state still saves. Both need a live display and a message loop that is kept
 * turning.
 */
#include "LoudnessMeter.h"
#include "offline/OfflineInstance.h"
#include "support/EditorSupport.h"
#include "support/ProcessorFixture.h"

#include <atomic>
#include <thread>

namespace
{
using namespace zor::test;

const juce::File bundlePath { ZOR_TEST_BUNDLE };
constexpr double fs = 48000.0;
constexpr int blockSize = 512;
constexpr int learnBlocks = 141; // the whole blocks an analysis takes at 48 kHz

// The loudness of a programme's first learn window, as the plug-in's meter measures it.
double measuredLufs (const juce::AudioBuffer<float>& programme)
{
    zor::LoudnessMeter meter;
    meter.prepare (fs, 2);
    // 141 blocks of 512 is 72,192 frames, about 1.5 s at 48 kHz, pushed one frame at a time.
    for (int i = 0; i < learnBlocks * blockSize; ++i)
    {
        const float* frame[] = { programme.getReadPointer (0) + i, programme.getReadPointer (1) + i };
        meter.push (frame, 2);
    }
    return meter.shortTermLufs();
}

juce::AudioBuffer<float> programmeAt (double lufs)
{
    auto programme = tones (2, 2 * 48000, fs, { { 80.0, 0.3f }, { 1000.0, 0.2f }, { 6000.0, 0.05f } }, 0.05f);
    // The gain in dB is the target minus the measured reading: a programme measuring -26 LUFS is
    // raised by 6 dB, about ×2.0. Loudness moves dB for dB with gain, so measuring it again lands
    // on the target.
    programme.applyGain (static_cast<float> (std::pow (10.0, (lufs - measuredLufs (programme)) / 20.0)));
    return programme;
}

// What a host puts around a plug-in's editor: a real top-level window.
struct HostWindow : juce::DocumentWindow
{
    // The third argument asks for no title-bar buttons; the position is given so that each test's
    // window can sit apart from the other's.
    explicit HostWindow (juce::Point<int> position)
        : juce::DocumentWindow ("ZOR VESKA", juce::Colours::black, 0)
    {
        setUsingNativeTitleBar (false);
        setTopLeftPosition (position);
    }

    void show (juce::AudioProcessorEditor& editor)
    {
        // The window does not own the editor, and `true` sizes the window to the editor. The
        // caller owns the editor and must clear the content before destroying it.
        setContentNonOwned (&editor, true);
        setVisible (true);
        toFront (false);
    }
};

// xdotool works on the display's pointer; the message loop keeps running meanwhile
// so that the plug-in, whose events the host's run loop delivers, takes them in.
::testing::AssertionResult xdotool (const juce::StringArray& args)
{
    juce::ChildProcess process;
    juce::StringArray command { "xdotool" };
    command.addArray (args);
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return ::testing::AssertionFailure() << "xdotool would not start";
    // xdotool gets ten seconds; one still running after that counts as a failure, and its output
    // goes into the message.
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    while (process.isRunning() && juce::Time::getMillisecondCounter() < deadline)
        pump (10);
    const auto output = process.readAllProcessOutput();
    if (process.isRunning() || process.getExitCode() != 0)
        return ::testing::AssertionFailure() << command.joinIntoString (" ") << " failed: " << output;
    return ::testing::AssertionSuccess();
}

std::unique_ptr<zor::host::OfflineInstance> loadPrepared()
{
    tolerateXErrors();
    juce::String error;
    auto plugin = zor::host::OfflineInstance::fromBundle (bundlePath, 2, fs, blockSize, error);
    // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
    // void; callers assert on the null pointer themselves.
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

TEST (EditorBundle, ClickOnTheLearnButtonLearnsTheGain)
{
    auto plugin = loadPrepared();
    ASSERT_NE (plugin, nullptr);
    const auto programme = programmeAt (-20.0);
    ASSERT_NEAR (measuredLufs (programme), -20.0, 1e-3);

    HostWindow window ({ 40, 40 });
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->processor().createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    window.show (*editor);
    pump (1500); // mapped, embedded and painted
    EXPECT_EQ (editor->getLocalBounds(), juce::Rectangle<int> (0, 0, 800, 520)) << "the plug-in's view size";

    // The learn button's rectangle in editor coordinates, centre (93, 361), turned into screen
    // coordinates for xdotool.
    const auto target = editor->localPointToGlobal (juce::Rectangle<int> (24, 326, 138, 70).getCentre());
    // `--sync` waits until the pointer has arrived before the click is sent.
    ASSERT_TRUE (xdotool ({ "mousemove", "--sync", juce::String (target.x), juce::String (target.y), "click", "1" }))
        << "learn button at " << target.toString() << " on screen";
    pump (300);

    // 188 blocks of 512 come to 96,256 samples, just over the 96,000-sample programme.
    plugin->play (programme, 188); // 2 s
    juce::MemoryBlock chunk;
    ASSERT_TRUE (plugin->saveState (chunk));
    const auto state = juce::ValueTree::readFromData (chunk.getData(), chunk.getSize());
    ASSERT_TRUE (state.hasType ("PARAMETERS")) << state.toXmlString();
    ASSERT_TRUE (state.hasProperty ("computedGainDb")) << state.toXmlString();
    EXPECT_NEAR (static_cast<double> (state["computedGainDb"]), 6.0, 0.1)
        << "-20 LUFS learned against the -14 LUFS target; clicked at " << target.toString();

    // Content is cleared before the editor is destroyed, so the window never holds a dangling
    // pointer. Once it is gone, the processor must report no active editor.
    window.clearContentComponent();
    editor.reset();
    EXPECT_EQ (plugin->processor().getActiveEditor(), nullptr);
}

TEST (EditorBundle, ReopenedTenTimesWhileAudioRuns)
{
    auto plugin = loadPrepared();
    ASSERT_NE (plugin, nullptr);
    const auto programme = programmeAt (-20.0);
    // Counted up front so that a window left behind by the ten rounds shows up at the end.
    const auto desktopBefore = juce::Desktop::getInstance().getNumComponents();

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    // The audio thread plays one block per pass and carries its position across calls. It sleeps 5
    // ms between blocks so that it runs alongside the editor's open and close on the message
    // thread.
    std::thread audio (
        [&]
        {
            int position = 0;
            while (running.load())
            {
                plugin->play (programme, 1, &position);
                ++blocks;
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        });

    // Away from where the other test clicks, should both run at once.
    HostWindow window ({ 440, 490 });
    for (int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE (round);
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->processor().createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        window.show (*editor);
        pump (200);
        EXPECT_EQ (editor->getLocalBounds(), juce::Rectangle<int> (0, 0, 800, 520));
        window.clearContentComponent();
        editor.reset();
        EXPECT_EQ (plugin->processor().getActiveEditor(), nullptr);
        pump (20);
    }
    // Read before the thread stops. Ten rounds pump for about 2.2 s, so well over 100 blocks are
    // expected if audio never stalled.
    const auto blocksWhileOpen = blocks.load();
    running = false;
    audio.join();
    EXPECT_GT (blocksWhileOpen, 100) << "audio ran throughout";

    window.setVisible (false);
    // The window is taken off the desktop, so the count should be back to what it was before the
    // test.
    window.removeFromDesktop();
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), desktopBefore);

    // Still a working instance: the state reads back whole.
    juce::MemoryBlock chunk;
    ASSERT_TRUE (plugin->saveState (chunk));
    EXPECT_TRUE (juce::ValueTree::readFromData (chunk.getData(), chunk.getSize()).hasType ("PARAMETERS"));
}
} // namespace
