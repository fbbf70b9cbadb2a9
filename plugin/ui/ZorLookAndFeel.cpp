#include "ZorLookAndFeel.h"
#include "Theme.h"

#include <algorithm>

namespace zor::ui
{
ZorLookAndFeel::ZorLookAndFeel()
{
    const auto& theme = mutableTheme();
    setColour (juce::ResizableWindow::backgroundColourId, theme.background);
    setColour (juce::Slider::textBoxTextColourId, theme.text);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::textColourId, theme.text);
    setColour (juce::ComboBox::backgroundColourId, theme.background);
    setColour (juce::ComboBox::textColourId, theme.text);
    setColour (juce::ComboBox::outlineColourId, theme.outline);
    setColour (juce::ComboBox::arrowColourId, theme.accent);
    setColour (juce::PopupMenu::backgroundColourId, theme.panel);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, theme.accent.withAlpha (0.25f));
    setColour (juce::TextButton::buttonColourId, theme.panel);
    setColour (juce::TextButton::buttonOnColourId, theme.accent);
    setColour (juce::TextButton::textColourOffId, theme.textMuted);
    setColour (juce::TextButton::textColourOnId, theme.background);
}

ZorLookAndFeel::~ZorLookAndFeel() = default;

// The slider is not consulted: hover, drag and enablement leave the knob as it is.
void ZorLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                       float rotaryStartAngle, float rotaryEndAngle, juce::Slider&)
{
    const auto& theme = mutableTheme();
    const auto bounds = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (6.0f);
    const auto radius = std::min (bounds.getWidth(), bounds.getHeight()) / 2.0f;
    // No room for a knob: the rim's fixed one-pixel line would otherwise leave a dot.
    if (radius <= 0.0f)
        return;

    const auto cx = bounds.getCentreX();
    const auto cy = bounds.getCentreY();
    const auto lineW = radius * theme.arcWidthRatio;
    // Half a stroke in from the edge, so the arcs stay inside the bounds.
    const auto arcRadius = radius - lineW / 2.0f;
    const juce::PathStrokeType arcStroke (lineW, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (theme.track);
    g.strokePath (track, arcStroke);

    const auto toAngle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    const auto glow = theme.accent.withAlpha (0.25f);
    if (toAngle > rotaryStartAngle)
    {
        juce::Path value;
        value.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, toAngle, true);
        g.setColour (glow);
        g.strokePath (value,
                      juce::PathStrokeType (2.0f * lineW, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.setColour (theme.accent);
        g.strokePath (value, arcStroke);
    }
    else
    {
        // JUCE's stroker drops an arc of no length, round caps and all; the dot
        // those caps would make marks an empty knob's start.
        const auto start = juce::Point<float> (cx, cy).getPointOnCircumference (arcRadius, rotaryStartAngle);
        g.setColour (glow);
        g.fillEllipse (juce::Rectangle<float> (2.0f * lineW, 2.0f * lineW).withCentre (start));
        g.setColour (theme.accent);
        g.fillEllipse (juce::Rectangle<float> (lineW, lineW).withCentre (start));
    }

    const auto faceRadius = radius - 1.7f * lineW;
    const juce::Rectangle<float> face (cx - faceRadius, cy - faceRadius, 2.0f * faceRadius, 2.0f * faceRadius);
    g.setColour (theme.surface.brighter (0.1f));
    g.fillEllipse (face);
    g.setColour (theme.outline);
    g.drawEllipse (face, 1.0f);

    // A capsule standing upright above the centre, then turned to the value.
    juce::Path pointer;
    pointer.addRoundedRectangle (-0.32f * lineW, -0.88f * faceRadius, 0.64f * lineW, 0.55f * 0.88f * faceRadius,
                                 0.32f * lineW, 0.32f * lineW, true, true, true, true);
    pointer.applyTransform (juce::AffineTransform::rotation (toAngle).translated (cx, cy));
    g.setColour (theme.accentBright);
    g.fillPath (pointer);
}
} // namespace zor::ui
