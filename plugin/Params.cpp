#include "Params.h"

namespace Params
{
// Any thread: the host may ask for a value's text from wherever it likes.
juce::String intensityText (float value, int)
{
    // Truncated, never rounded up: 99.9 % must not read as full intensity.
    return juce::String (static_cast<int> (value)) + "%";
}

// Any thread.
juce::String ceilingText (float value, int) { return juce::String (static_cast<double> (value), 1) + " dBTP"; }

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    using Attributes = juce::AudioParameterFloatAttributes;

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { target, 1 }, "Target",
        juce::StringArray { "-14 Streaming", "-12 Balanced", "-9 Loud", "-7 Club" }, 0));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { tone, 1 }, "Tone",
                                                              juce::StringArray { "Warm", "Neutral", "Bright" }, 1));
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { intensity, 1 }, "Intensity", juce::NormalisableRange<float> (0.0f, 100.0f, 0.1f, 1.0f),
        100.0f, Attributes().withStringFromValueFunction (intensityText)));
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { ceiling, 1 }, "Ceiling", juce::NormalisableRange<float> (-3.0f, 0.0f, 0.1f, 1.0f), -1.0f,
        Attributes().withStringFromValueFunction (ceilingText)));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { bypass, 1 }, "Bypass", false));
    return layout;
}
} // namespace Params
