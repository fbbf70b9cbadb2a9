/*
 * Tests the plugin editor as a whole: fixed pixel layout of its children, the static text and
 * geometry helpers on VeskaEditor, two-way binding between controls and processor parameters, the
 * learn-button analysis, and repeated opening and closing while audio plays. Most tests build a
 * LiveEditor, which holds a processor, an instance that can play audio and set parameters, and an
 * open editor. After a click, each test calls pump before its checks. Parameter values are read
 * back as raw atomics from the processor's apvts.
 */
#include "support/EditorSupport.h"
#include "support/ProcessorFixture.h"

#include <atomic>
#include <thread>

namespace
{
using namespace zor::test;

TEST (EditorWindow, ChildrenAndPanelsWhereTheLayoutPutsThem)
{
    LiveEditor live;
    // The editor is a fixed 800 x 520 window, so every child rectangle below is absolute and must
    // change together with the layout code.
    EXPECT_EQ (live.editor->getBounds(), juce::Rectangle<int> (0, 0, 800, 520));
    EXPECT_FALSE (live.editor->isResizable());
    // 66 ms is roughly 15 repaints a second for the readout; the spectrum at 33 ms analyses about
    // twice as often.
    EXPECT_EQ (live.editor->getTimerInterval(), 66) << "readout repaint period, ms";
    EXPECT_EQ (live.spectrum().getTimerInterval(), 33) << "spectrum analysis period, ms";
    // ASSERT rather than EXPECT, because the loop below calls methods on getChildComponent
    // results, and a wrong child count would leave it working on a missing component.
    ASSERT_EQ (live.editor->getNumChildComponents(), LiveEditor::numChildren);

    struct Case
    {
        LiveEditor::Child child;
        const char* name;
        juce::Rectangle<int> bounds;
    };
    // Each Child enum value doubles as the child's index in the editor, so the order children are
    // added in the editor must match this enum.
    const Case cases[] = {
        { LiveEditor::spectrumView, "spectrum", { 18, 80, 764, 210 } },
        { LiveEditor::intensityKnob, "intensity knob", { 376, 310, 191, 102 } },
        { LiveEditor::ceilingKnob, "ceiling knob", { 583, 310, 191, 102 } },
        { LiveEditor::learnButton, "learn button", { 24, 326, 138, 70 } },
        { LiveEditor::targetBox, "target box", { 174, 320, 188, 37 } },
        { LiveEditor::toneBox, "tone box", { 174, 365, 188, 37 } },
        { LiveEditor::bypassButton, "bypass button", { 694, 30, 84, 32 } },
        { LiveEditor::limiterButton, "true-peak button", { 574, 30, 112, 32 } },
    };
    for (const auto& c : cases)
    {
        auto* child = live.editor->getChildComponent (c.child);
        EXPECT_EQ (child->getBounds(), c.bounds) << c.name;
        EXPECT_TRUE (child->isVisible()) << c.name;
        // Every ordered pair is checked, so a single overlap is reported twice, once from each
        // side.
        for (const auto& other : cases)
        {
            // The check compares addresses to skip a case against itself, since a rectangle with
            // area always intersects itself.
            if (&other != &c)
            {
                EXPECT_FALSE (c.bounds.intersects (other.bounds)) << c.name << " overlaps " << other.name;
            }
        }
    }
    // The readout panel spans the same x range as the spectrum (18 to 782) and ends at y 502,
    // leaving an 18-pixel margin on every edge of the 800 x 520 window.
    EXPECT_EQ (live.editor->getReadoutArea(), juce::Rectangle<int> (18, 432, 764, 70));
    EXPECT_EQ (live.child<juce::TextButton> (LiveEditor::learnButton).getButtonText(), "VESKA");
    EXPECT_EQ (live.child<juce::TextButton> (LiveEditor::bypassButton).getButtonText(), "BYPASS");
    EXPECT_EQ (live.child<juce::TextButton> (LiveEditor::limiterButton).getButtonText(), "TRUE PEAK");
}

// readoutBoxes insets the panel by 12 pixels and puts a 16-pixel status strip on top. Below it, a
// 30-pixel row is split three ways. For the real panel: 764 - 24 = 740 wide; 740 / 3 = 246
// remainder 2; the boxes start at 30, 276 and 522, and 522 + 248 = 770 closes the row. In the
// small case, 20 - 24 clamps to width 0, and 30 - 24 = 6 leaves the status only 6 of its 16
// pixels.
TEST (EditorWindow, ReadoutBoxesSplitThePanel)
{
    struct Case
    {
        juce::Rectangle<int> panel, status, gain, tilt, loudness;
    };
    const Case cases[] = {
        // The editor's own panel: the last box takes the two spare pixels.
        { { 18, 432, 764, 70 },
          { 30, 444, 740, 16 },
          { 30, 460, 246, 30 },
          { 276, 460, 246, 30 },
          { 522, 460, 248, 30 } },
        // Too small for its margins: nothing goes negative or outside.
        { { 0, 0, 20, 30 }, { 12, 12, 0, 6 }, { 12, 18, 0, 0 }, { 12, 18, 0, 0 }, { 12, 18, 0, 0 } },
    };
    for (const auto& c : cases)
    {
        const auto boxes = VeskaEditor::readoutBoxes (c.panel);
        EXPECT_EQ (boxes.status, c.status) << c.panel.toString();
        EXPECT_EQ (boxes.gain, c.gain) << c.panel.toString();
        EXPECT_EQ (boxes.tilt, c.tilt) << c.panel.toString();
        EXPECT_EQ (boxes.loudness, c.loudness) << c.panel.toString();
    }
}

// Both texts use one decimal and keep the minus sign of values that round to zero. Only
// loudnessText has a floor: -99.0 and anything lower gives "-inf". The floor is tested before
// rounding, so -98.96 still shows as "-99.0".
TEST (EditorWindow, ReadoutTexts)
{
    struct Case
    {
        float value;
        const char *decibels, *loudness;
    };
    const Case cases[] = {
        { 0.0f, "0.0 dB", "0.0" },        { -0.04f, "-0.0 dB", "-0.0" },    { 3.0f, "3.0 dB", "3.0" },
        { 12.36f, "12.4 dB", "12.4" },    { -18.0f, "-18.0 dB", "-18.0" },  { -98.9f, "-98.9 dB", "-98.9" },
        { -99.0f, "-99.0 dB", "-inf" },   { -100.0f, "-100.0 dB", "-inf" }, { -1.0e6f, "-1000000.0 dB", "-inf" },
        { -98.96f, "-99.0 dB", "-99.0" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (VeskaEditor::decibelText (c.value), juce::String (c.decibels)) << c.value;
        EXPECT_EQ (VeskaEditor::loudnessText (c.value), juce::String (c.loudness)) << c.value;
    }

    EXPECT_EQ (VeskaEditor::statusText (false), "LEARNED");
    const auto analysing = VeskaEditor::statusText (true);
    // Ten characters: the nine letters of ANALYSING plus one ellipsis code point, not three dots.
    EXPECT_EQ (analysing.length(), 10);
    EXPECT_TRUE (analysing.startsWith ("ANALYSING"));
    EXPECT_EQ (analysing.getLastCharacter(), (juce::juce_wchar) 0x2026) << "one horizontal ellipsis character";
}

// Parameters are set on a fresh processor before any editor exists, so these checks prove the
// editor reads current values when it is built, not only on later changes.
TEST (EditorWindow, OpensOnTheCurrentParameterValues)
{
    struct Case
    {
        float target, tone, intensity, ceiling, bypass, limiter;
        const char *targetText, *toneText;
    };
    // Target choices 0, 2 and 3 and tone choices 1, 0 and 2 map to the texts at the end of each
    // row; these are the parameters' choice indices.
    const Case cases[] = {
        { 0, 1, 100.0f, -1.0f, 0, 0, "-14 Streaming", "Neutral" },
        { 2, 0, 37.5f, -2.2f, 1, 1, "-9 Loud", "Warm" },
        { 3, 2, 0.0f, 0.0f, 0, 1, "-7 Club", "Bright" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.targetText);
        VeskaProcessor processor;
        setParam (processor, "target", c.target);
        setParam (processor, "tone", c.tone);
        setParam (processor, "intensity", c.intensity);
        setParam (processor, "ceiling", c.ceiling);
        setParam (processor, "bypass", c.bypass);
        setParam (processor, "limiter", c.limiter);

        // The editor is declared after the processor, so it is destroyed first; the editor must
        // not outlive the processor it refers to.
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        const auto child = [&] (int index) { return editor->getChildComponent (index); };
        EXPECT_EQ (dynamic_cast<juce::ComboBox*> (child (LiveEditor::targetBox))->getText(),
                   juce::String (c.targetText));
        EXPECT_EQ (dynamic_cast<juce::ComboBox*> (child (LiveEditor::toneBox))->getText(), juce::String (c.toneText));
        EXPECT_NEAR (dynamic_cast<zor::ui::LabeledKnob*> (child (LiveEditor::intensityKnob))->slider.getValue(),
                     c.intensity, 1e-4);
        EXPECT_NEAR (dynamic_cast<zor::ui::LabeledKnob*> (child (LiveEditor::ceilingKnob))->slider.getValue(),
                     c.ceiling, 1e-4);
        // Toggle parameters are stored as floats; anything above 0.5 counts as on.
        EXPECT_EQ (dynamic_cast<juce::Button*> (child (LiveEditor::bypassButton))->getToggleState(), c.bypass > 0.5f);
        EXPECT_EQ (dynamic_cast<juce::Button*> (child (LiveEditor::limiterButton))->getToggleState(), c.limiter > 0.5f);
    }
}

TEST (EditorWindow, ControlsAndParametersFollowEachOther)
{
    LiveEditor live;
    auto& target = live.child<juce::ComboBox> (LiveEditor::targetBox);
    auto& tone = live.child<juce::ComboBox> (LiveEditor::toneBox);
    auto& bypass = live.child<juce::TextButton> (LiveEditor::bypassButton);
    const auto param = [&] (const char* id) { return live.processor.apvts.getRawParameterValue (id)->load(); };

    // Host automation reaches the combo box with no pump in between, so the update has arrived by
    // the time setParameter returns.
    live.instance->setParameter ("target", 2);
    EXPECT_EQ (target.getText(), "-9 Loud") << "host automation";

    // ComboBox ids are 1-based: id 3 is choice index 2 (Bright), which is why the parameter reads
    // 2.0. The sync notification makes the attachment write the parameter before the next line.
    tone.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (param ("tone"), 2.0f) << "picking Bright";

    // Each button is clicked twice: the first click turns its parameter to 1, the second turns it
    // back to 0. Its caption stays the same in both states.
    for (const auto& [button, id, text] : { std::tuple { &bypass, "bypass", "BYPASS" },
                                            { &live.child<juce::TextButton> (LiveEditor::limiterButton), "limiter",
                                              "TRUE PEAK" } })
        for (const auto expected : { 1.0f, 0.0f })
        {
            button->triggerClick();
            pump (50);
            EXPECT_EQ (param (id), expected) << id;
            EXPECT_EQ (button->getToggleState(), expected > 0.5f) << id;
            EXPECT_EQ (button->getButtonText(), text);
        }
    // Same direction as the target check above, for a toggle: the button follows the host without
    // a click.
    live.instance->setParameter ("limiter", 1);
    EXPECT_TRUE (live.child<juce::TextButton> (LiveEditor::limiterButton).getToggleState()) << "host automation";
}

TEST (EditorWindow, LearnButtonStartsAndRestartsAnAnalysis)
{
    LiveEditor live;
    auto& learn = live.child<juce::TextButton> (LiveEditor::learnButton);
    // Analysis is counted in play blocks; position is shared across the play calls below, so the
    // programme continues instead of starting over.
    const auto programme = tones (2, 48000, 48000.0, { { 440.0, 0.1f } });
    ASSERT_FALSE (live.processor.analysing.load());

    learn.triggerClick();
    pump (50);
    ASSERT_TRUE (live.processor.analysing.load()) << "a click raises the flag";
    int position = 0;
    live.instance->play (programme, 100, &position);

    // A click during an analysis resets its block count. Then 140 more blocks still leave it
    // running, and the 141st ends it.
    learn.triggerClick(); // 100 blocks into a 141-block analysis
    pump (50);
    live.instance->play (programme, 140, &position);
    EXPECT_TRUE (live.processor.analysing.load()) << "the second click started the analysis over";
    live.instance->play (programme, 1, &position);
    EXPECT_FALSE (live.processor.analysing.load()) << "done 141 blocks after the second click";
}

// The analysing flag lives on the processor, so deleting the editor does not stop the analysis,
// and a new editor must pick the state up when it opens.
TEST (EditorWindow, AnalysisOutlivesTheEditorThatStartedIt)
{
    LiveEditor live;
    live.child<juce::TextButton> (LiveEditor::learnButton).triggerClick();
    pump (50);
    live.editor.reset();
    // Fifty blocks is well short of the 141 the previous test needs, so the flag must still be
    // set.
    live.instance->play (tones (2, 4096, 48000.0, { { 440.0, 0.1f } }), 50);
    EXPECT_TRUE (live.processor.analysing.load());

    live.open();
    const auto image = live.render();
    savePng (image, "editor-reopened-analysing.png");
    const auto status = VeskaEditor::readoutBoxes (live.editor->getReadoutArea()).status;
    // columnsWhere scans the status box for columns whose pixels are within 24 of the accent
    // colour. A non-negative first column means at least one was found.
    const auto [first, last] = columnsWhere (
        image, status, [] (juce::Colour c) { return colourDistance (c, juce::Colour (0xfff3d38a)) < 24; });
    EXPECT_GE (first, 0) << "the reopened editor shows the analysis in the bright accent";
}

// Opening and closing a window is the host's business at any time; the audio
// thread must not notice.
TEST (EditorWindow, ReopenedTenTimesWhileAudioRuns)
{
    // Installs the no-op X error handler once, so harmless errors from real desktop windows do not
    // end the test process.
    tolerateXErrors();
    auto instance = zor::host::OfflineInstance::linkedIn (2, 48000.0, 512);
    auto& processor = instance->linked();
    const auto programme = tones (2, 48000, 48000.0, { { 1000.0, 0.3f } }, 0.05f);
    // Recorded so each round can prove its window left the desktop and nothing piles up over ten
    // openings.
    const auto desktopBefore = juce::Desktop::getInstance().getNumComponents();

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    // The audio thread plays one block, counts it, then sleeps 2 ms, until running is cleared. It
    // shares only the two atomics and the instance with the main thread.
    std::thread audio (
        [&]
        {
            int position = 0;
            while (running.load())
            {
                instance->play (programme, 1, &position);
                ++blocks;
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });

    for (int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE (round);
        {
            // The window is declared before the editor, so at the end of this scope the editor is
            // destroyed first and the window after it.
            juce::DocumentWindow window ("host", juce::Colours::black, 0);
            window.setTopLeftPosition (440, 490); // clear of the learn button another test clicks
            std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
            ASSERT_NE (editor, nullptr);
            EXPECT_EQ (processor.getActiveEditor(), editor.get());
            // Non-owned content: the unique_ptr, not the window, deletes the editor.
            // clearContentComponent detaches it before both die, so the window never holds a
            // destroyed editor.
            window.setContentNonOwned (editor.get(), true);
            window.setVisible (true);
            pump (150); // a few spectrum ticks and repaints against the running tap
            window.clearContentComponent();
        }
        EXPECT_EQ (processor.getActiveEditor(), nullptr);
        EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), desktopBefore);
    }
    // The thread must be stopped and joined before blocks is read and before instance goes out of
    // scope.
    running = false;
    audio.join();
    // Ten rounds of a 150 ms pump take at least 1.5 s. At one block per 2 ms or more, that allows
    // up to about 750 blocks, so 100 is a loose lower bound showing the thread was not stalled.
    EXPECT_GT (blocks.load(), 100) << "audio kept running throughout";
}
} // namespace
