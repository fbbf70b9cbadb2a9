/*
 * Tests ZorLookAndFeel's knob drawing by rendering one knob into an image and sampling pixels at
 * given angles and radii. It also checks that knobs of 12 pixels or less leave the image
 * untouched, and that the editor's combo boxes, buttons, value boxes and spectrum report the
 * theme's colours. Colours are compared as hex strings, so a role that shares a string with
 * another is expected to share its theme colour.
 */
#include "ui/ZorLookAndFeel.h"
#include "support/EditorSupport.h"
#include "support/ProcessorFixture.h"
#include "ui/Theme.h"

#include <cmath>

namespace
{
using namespace zor::test;

constexpr float pi = juce::MathConstants<float>::pi;

// One knob, drawn alone on the window background: 100 x 100 gives a face of
// radius R = 44 around (50, 50), arcs 0.16 R wide centred at 0.92 R.
struct KnobPicture
{
    // Members are built in declaration order (theme, lnf, slider, then image), so all of them
    // exist before the body draws. The sweep runs from 1.2π to 2.8π, and its middle, 2π, is the
    // top of the knob.
    explicit KnobPicture (float sliderPos, int size = 100)
        : image (juce::Image::ARGB, size, size, true)
    {
        juce::Graphics g (image);
        g.fillAll (theme.background);
        lnf.drawRotarySlider (g, 0, 0, size, size, sliderPos, 1.2f * pi, 2.8f * pi, slider);
    }

    // The centre is fixed at (50, 50), so at is only meaningful for the default 100-pixel picture.
    juce::Point<int> at (float angle, float distance) const { return polarPixel ({ 50.0f, 50.0f }, angle, distance); }

    const zor::ui::Theme& theme = zor::ui::mutableTheme();
    zor::ui::ZorLookAndFeel lnf;
    juce::Slider slider;
    juce::Image image;
};

TEST (ZorLookAndFeel, KnobArcFacePointerAndGlow)
{
    const auto& theme = zor::ui::mutableTheme();
    const auto face = juce::Colour (0xff2e2e32);
    const auto glow = theme.background.overlaidWith (theme.accent.withAlpha (0.25f));
    // With R = 44, the arc centre is 40.5 pixels out, the face edge is 32 and the pointer midpoint
    // is 20.4. The arc is 7 pixels wide, so it reaches R exactly.
    constexpr float arc = 0.92f * 44.0f, faceRadius = 0.728f * 44.0f, pointerMid = 0.464f * 44.0f;

    struct Case
    {
        const char* what;
        float sliderPos, angle, distance;
        juce::Colour expected;
    };
    // A slider position p lights the arc up to 1.2π + 1.6π x p: 2π at half, 2.8π when full. Points
    // at 46 pixels lie just outside the arc, where only glow can be. At 49 pixels nothing is
    // drawn.
    const Case cases[] = {
        { "empty knob: track at the top", 0.0f, 2.0f * pi, arc, theme.track },
        { "empty knob: accent dot at the start", 0.0f, 1.2f * pi, arc, theme.accent },
        { "empty knob: its glow around the dot", 0.0f, 1.2f * pi, arc + 5.5f, glow },
        { "empty knob: pointer at the start", 0.0f, 1.2f * pi, pointerMid, theme.accentBright },
        { "half: lit up to the top", 0.5f, 1.9f * pi, arc, theme.accent },
        { "half: dark past the top", 0.5f, 2.2f * pi, arc, theme.track },
        { "half: pointer straight up", 0.5f, 2.0f * pi, pointerMid, theme.accentBright },
        { "half: face below the centre", 0.5f, pi, pointerMid, face },
        { "half: glow outside the lit arc", 0.5f, 1.5f * pi, 46.0f, glow },
        { "half: no glow outside the track", 0.5f, 2.5f * pi, 46.0f, theme.background },
        { "full: track covered at the end", 1.0f, 2.75f * pi, arc, theme.accent },
        { "full: face at the centre", 1.0f, 0.0f, 0.0f, face },
        { "full: nothing beyond the glow", 1.0f, 2.0f * pi, 49.0f, theme.background },
        { "full: face just inside its rim", 1.0f, 1.5f * pi, faceRadius - 1.5f, face },
    };
    for (const auto& c : cases)
    {
        const KnobPicture knob (c.sliderPos);
        const auto p = knob.at (c.angle, c.distance);
        // A tolerance of 3 per channel absorbs antialiasing at the sampled points.
        EXPECT_TRUE (pixelIs (knob.image, p.x, p.y, c.expected, 3)) << c.what;
    }

    const KnobPicture half (0.5f);
    savePng (half.image, "knob-half.png");
}

TEST (ZorLookAndFeel, KnobOfTwelvePixelsOrLessDrawsNothing)
{
    // ASSERT stops at the first stray pixel instead of reporting every pixel of the image.
    for (const auto size : { 12, 8 })
    {
        const KnobPicture knob (0.5f, size);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                ASSERT_TRUE (pixelIs (knob.image, x, y, knob.theme.background, 2)) << size << " x " << size;
    }
}

// Colours that children copy when they are made must be the theme's too, though
// the knobs and boxes are made before they are added to the editor.
TEST (ZorLookAndFeel, ControlsTakeTheThemeColours)
{
    LiveEditor live;
    // Returns the first Label child. It throws when there is none, so the test fails instead of
    // dereferencing null.
    const auto labelOf = [] (juce::Component& owner)
    {
        for (auto* child : owner.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return label;
        throw std::runtime_error ("no label inside");
    };
    auto& target = live.child<juce::ComboBox> (LiveEditor::targetBox);
    auto& tone = live.child<juce::ComboBox> (LiveEditor::toneBox);
    auto& ceiling = live.child<zor::ui::LabeledKnob> (LiveEditor::ceilingKnob).slider;
    auto& intensity = live.child<zor::ui::LabeledKnob> (LiveEditor::intensityKnob).slider;

    struct Case
    {
        const char* what;
        juce::Component& component;
        int colourId;
        const char* expected;
    };
    // findColour is asked on each component, so it shows what the control will actually draw with,
    // including the inner labels of the combo boxes and the sliders.
    const Case cases[] = {
        { "combo background", target, juce::ComboBox::backgroundColourId, "0xff0c0c0e" },
        { "combo outline", target, juce::ComboBox::outlineColourId, "0xff34343b" },
        { "combo arrow", target, juce::ComboBox::arrowColourId, "0xffe8b24c" },
        { "combo text", *labelOf (tone), juce::Label::textColourId, "0xffeceae6" },
        { "menu background", tone, juce::PopupMenu::backgroundColourId, "0xff141417" },
        { "menu highlight", tone, juce::PopupMenu::highlightedBackgroundColourId, "0x40e8b24c" },
        { "button face", live.child<juce::TextButton> (LiveEditor::learnButton), juce::TextButton::buttonColourId,
          "0xff141417" },
        { "button text", live.child<juce::TextButton> (LiveEditor::learnButton), juce::TextButton::textColourOffId,
          "0xffa6988a" },
        { "button face on", live.child<juce::TextButton> (LiveEditor::bypassButton), juce::TextButton::buttonOnColourId,
          "0xffe8b24c" },
        { "button text on", live.child<juce::TextButton> (LiveEditor::bypassButton), juce::TextButton::textColourOnId,
          "0xff0c0c0e" },
        { "window background", live.spectrum(), juce::ResizableWindow::backgroundColourId, "0xff0c0c0e" },
        { "value box text", *labelOf (ceiling), juce::Label::textColourId, "0xffeceae6" },
        { "value box outline", *labelOf (ceiling), juce::Label::outlineColourId, "0x00000000" },
        { "value box outline", *labelOf (intensity), juce::Label::outlineColourId, "0x00000000" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (hex (c.component.findColour (c.colourId)), juce::String (c.expected)) << c.what;
}
} // namespace
