#include "LabeledKnob.h"
#include "Theme.h"

#include <algorithm>

namespace zor::ui
{
LabeledKnob::LabeledKnob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
                          const juce::String& caption)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 72, 16);
    addAndMakeVisible (slider);

    captionLabel.setText (caption, juce::dontSendNotification);
    captionLabel.setJustificationType (juce::Justification::centred);
    styleCaption();
    addAndMakeVisible (captionLabel);

    // Last: it takes the parameter's range and current value into the finished slider.
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, parameterID, slider);
}

LabeledKnob::~LabeledKnob() = default;

// Keeps the caption in the theme's style whichever look-and-feel takes over.
void LabeledKnob::lookAndFeelChanged() { styleCaption(); }

void LabeledKnob::resized()
{
    const auto captionHeight = std::min (getHeight(), 16);
    captionLabel.setBounds (0, 0, getWidth(), captionHeight);
    slider.setBounds (0, captionHeight, getWidth(), getHeight() - captionHeight);
}

void LabeledKnob::styleCaption()
{
    const auto& theme = mutableTheme();
    captionLabel.setFont (monoFont (theme.labelSize, true));
    captionLabel.setColour (juce::Label::textColourId, theme.textMuted);
}
} // namespace zor::ui
