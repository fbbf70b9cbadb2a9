/*
 * Tests LabeledKnob: how it splits its area between caption and slider, its caption style and the
 * value text it gets from the processor's parameters, and two-way editing through the slider's
 * text box. A last test destroys knobs while another thread keeps changing the knob's parameter,
 * which only holds if the attachment is torn down before the slider.
 */
#include "ui/LabeledKnob.h"
#include "support/EditorSupport.h"
#include "support/ProcessorFixture.h"

#include <thread>

namespace
{
using namespace zor::test;

constexpr float pi = juce::MathConstants<float>::pi;

// The caption takes the top 16 pixels and the slider the rest. Below 16 pixels high, the caption
// takes the whole height and the slider keeps zero height at the bottom edge, never a negative
// one.
TEST (LabeledKnob, CaptionOverSliderAtAnySize)
{
    VeskaProcessor processor;
    zor::ui::LabeledKnob knob (processor.apvts, "intensity", "INTENSITY");
    struct Case
    {
        int width, height;
        juce::Rectangle<int> caption, slider;
    };
    const Case cases[] = {
        { 191, 102, { 0, 0, 191, 16 }, { 0, 16, 191, 86 } },
        { 40, 16, { 0, 0, 40, 16 }, { 0, 16, 40, 0 } },
        { 40, 10, { 0, 0, 40, 10 }, { 0, 10, 40, 0 } },
    };
    for (const auto& c : cases)
    {
        knob.setSize (c.width, c.height);
        EXPECT_EQ (knob.captionLabel.getBounds(), c.caption) << c.width << " x " << c.height;
        EXPECT_EQ (knob.slider.getBounds(), c.slider) << c.width << " x " << c.height;
    }
}

TEST (LabeledKnob, ShowsAndSetsItsParameterThroughTheValueBox)
{
    LiveEditor live;
    auto& intensity = live.child<zor::ui::LabeledKnob> (LiveEditor::intensityKnob);
    auto& ceiling = live.child<zor::ui::LabeledKnob> (LiveEditor::ceilingKnob);

    struct Case
    {
        zor::ui::LabeledKnob& knob;
        const char *caption, *text;
    };
    // The value text comes from the parameter's own formatting: intensity 100 reads "100%", and a
    // ceiling of -1 reads "-1.0 dBTP".
    for (const auto& c : { Case { intensity, "INTENSITY", "100%" }, Case { ceiling, "CEILING", "-1.0 dBTP" } })
    {
        SCOPED_TRACE (c.caption);
        EXPECT_EQ (c.knob.captionLabel.getText(), juce::String (c.caption));
        EXPECT_EQ (c.knob.captionLabel.getFont().getHeight(), 12.0f);
        EXPECT_TRUE (c.knob.captionLabel.getFont().isBold());
        EXPECT_EQ (hex (c.knob.captionLabel.findColour (juce::Label::textColourId)), "0xffa6988a");
        EXPECT_EQ (c.knob.slider.getTextFromValue (c.knob.slider.getValue()), juce::String (c.text));
        EXPECT_TRUE (c.knob.slider.isTextBoxEditable());
    }

    // Typing into the box goes through the parameter, and the host's changes come back.
    auto* box = dynamic_cast<juce::Label*> (intensity.slider.getChildComponent (0));
    // The slider's first child is its editable value box; without it, the lines below would
    // dereference null.
    ASSERT_NE (box, nullptr);
    // The sync notification commits the typed text at once. The parameter becomes 50, and the box
    // re-formats itself with the unit.
    box->setText ("50", juce::sendNotificationSync);
    EXPECT_EQ (live.processor.apvts.getRawParameterValue ("intensity")->load(), 50.0f);
    EXPECT_EQ (box->getText(), "50%");

    live.instance->setParameter ("ceiling", -2.5f);
    EXPECT_FLOAT_EQ (static_cast<float> (ceiling.slider.getValue()), -2.5f);
    EXPECT_EQ (ceiling.slider.getTextFromValue (ceiling.slider.getValue()), "-2.5 dBTP");
}

// The attachment goes before the slider, so a parameter changing on another
// thread never reaches a dead knob.
TEST (LabeledKnob, SurvivesDestructionWhileAnotherThreadMovesItsParameter)
{
    VeskaProcessor processor;
    std::atomic<bool> running { true };
    std::thread automation (
        [&]
        {
            // i % 30 cycles the ceiling through 0 down to -2.9 in 0.1 steps, so every write is a
            // real change.
            for (int i = 0; running.load(); ++i)
                setParam (processor, "ceiling", -0.1f * static_cast<float> (i % 30));
        });
    for (int i = 0; i < 50; ++i)
    {
        zor::ui::LabeledKnob knob (processor.apvts, "ceiling", "CEILING");
        // Each knob lives for a short pump, long enough for parameter updates from the other
        // thread to be queued toward it before it is destroyed.
        pump (2);
    }
    running = false;
    automation.join();
}
} // namespace
