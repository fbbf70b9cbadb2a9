#include "Params.h"
#include "Product.h"

#include <cmath>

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

namespace
{
// A float parameter that a normalised NaN leaves as it was. A host's automation
// can carry one, and the framework's range would pass it through to the audio
// thread, the host's display and the saved state, which could then not be loaded.
class SteadyFloat final : public juce::AudioParameterFloat
{
public:
    SteadyFloat (const juce::ParameterID& id, const juce::String& parameterName, const zor::product::Range& r,
                 const juce::AudioParameterFloatAttributes& attributes)
        : juce::AudioParameterFloat (id, parameterName, guarded ({ r.min, r.max, r.step, 1.0f }, this), r.byDefault, attributes)
    {
    }

private:
    // The range as given, except that a NaN maps to the value the parameter holds.
    // Only the pointer is kept here: it is read once the parameter exists.
    static juce::NormalisableRange<float> guarded (juce::NormalisableRange<float> plain, const SteadyFloat* self)
    {
        juce::NormalisableRange<float> range (
            plain.start, plain.end,
            [plain, self] (float, float, float normalised)
            { return std::isnan (normalised) ? self->get() : plain.convertFrom0to1 (normalised); },
            [plain] (float, float, float value) { return plain.convertTo0to1 (value); },
            [plain] (float, float, float value) { return plain.snapToLegalValue (value); });
        range.interval = plain.interval;
        return range;
    }
};

juce::StringArray targetNames()
{
    juce::StringArray names;
    for (const auto& t : zor::product::targets)
        names.add (juce::String (juce::roundToInt (t.lufs)) + " " + t.name);
    return names;
}

juce::StringArray toneNames()
{
    juce::StringArray names;
    for (const auto& t : zor::product::tones)
        names.add (t.name);
    return names;
}

juce::StringArray limiterNames()
{
    juce::StringArray names;
    for (const auto& m : zor::product::limiterModes)
        names.add (m.name);
    return names;
}
} // namespace

namespace
{
std::unique_ptr<juce::RangedAudioParameter> makeParameter (const juce::String& id)
{
    using Attributes = juce::AudioParameterFloatAttributes;

    if (id == target)
        return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { target, 1 }, "Target", targetNames(),
                                                             zor::product::defaultTarget);
    if (id == tone)
        return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { tone, 1 }, "Tone", toneNames(),
                                                             zor::product::defaultTone);
    if (id == intensity)
        return std::make_unique<SteadyFloat> (juce::ParameterID { intensity, 1 }, "Intensity",
                                              zor::product::intensityPercent,
                                              Attributes().withStringFromValueFunction (intensityText));
    if (id == ceiling)
        return std::make_unique<SteadyFloat> (juce::ParameterID { ceiling, 1 }, "Ceiling", zor::product::ceilingDbtp,
                                              Attributes().withStringFromValueFunction (ceilingText));
    if (id == bypass)
        return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { bypass, 1 }, "Bypass", false);
    if (id == limiter)
        return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { limiter, 1 }, "Limiter",
                                                             limiterNames(), zor::product::classicLimiter);
    return nullptr;
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // The limiter after the five: their indices, and so hosts' automation, stay as they were.
    for (const auto* id : { target, tone, intensity, ceiling, bypass, limiter })
        layout.add (makeParameter (id));
    return layout;
}

float heldValue (const char* id, float value)
{
    auto parameter = makeParameter (id);
    if (parameter == nullptr)
        return value;
    // As the processor's parameter state reads back what a host set.
    juce::AudioProcessorParameter& base = *parameter;
    base.setValue (parameter->convertTo0to1 (value));
    return parameter->convertFrom0to1 (base.getValue());
}
} // namespace Params
