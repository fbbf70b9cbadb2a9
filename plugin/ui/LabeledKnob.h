#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace zor::ui
{
// A caption over a rotary slider with an editable value box, bound to one float
// parameter. The knob itself is drawn by the look-and-feel.
class LabeledKnob : public juce::Component
{
public:
    // Message thread.
    LabeledKnob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
                 const juce::String& caption);
    ~LabeledKnob() override;

    void lookAndFeelChanged() override;
    void resized() override;

    juce::Slider slider;
    juce::Label captionLabel;

private:
    // Declared last so that it stops listening before the slider goes.
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    void styleCaption();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LabeledKnob)
};
} // namespace zor::ui
