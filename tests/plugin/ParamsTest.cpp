/*
 * Checks VeskaProcessor's parameter layout through its apvts. Each test gets a fresh processor
 * from the Params fixture and looks parameters up by ID. It compares order, names, defaults,
 * ranges, value texts and parsing against literal tables. Other tests set values through the
 * host's normalised 0..1 interface and read them back as raw values, either from apvts or from the
 * copied state tree. That is how snapping, clamping and NaN handling are seen by the audio thread
 * and by a saved state.
 */
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
// One row of the expected layout; defaultNormalised is compared with both getDefaultValue and the
// current getValue of a fresh instance.
struct ParamCase
{
    const char* id;
    const char* name;
    int index;
    float defaultNormalised;
    const char* defaultText;
    float start, end, interval; // the denormalised range
};

// A fresh processor for each test, and its parameters by ID.
struct Params : ::testing::Test
{
    VeskaProcessor processor;

    // EXPECT_NE streams the ID, so a lookup that finds nothing names the parameter in the failure.
    juce::RangedAudioParameter& param (const char* id)
    {
        auto* p = processor.apvts.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }
};

TEST_F (Params, LayoutListsTheSixParametersInOrder)
{
    // Normalised defaults follow from the linear ranges: tone's Neutral is step 1 of 0..2, giving
    // 0.5, and ceiling -1 in -3..0 gives (-1 + 3) / 3 = 2/3.
    const ParamCase cases[] = {
        { "target", "Target", 0, 0.0f, "-14 Streaming", 0.0f, 3.0f, 1.0f },
        { "tone", "Tone", 1, 0.5f, "Neutral", 0.0f, 2.0f, 1.0f },
        { "intensity", "Intensity", 2, 1.0f, "100%", 0.0f, 100.0f, 0.1f },
        { "ceiling", "Ceiling", 3, 2.0f / 3.0f, "-1.0 dBTP", -3.0f, 0.0f, 0.1f },
        { "bypass", "Bypass", 4, 0.0f, "Off", 0.0f, 1.0f, 1.0f },
        { "limiter", "Limiter", 5, 0.0f, "Classic", 0.0f, 1.0f, 1.0f },
    };

    const auto& all = processor.getParameters();
    // ASSERT ends the test here if the count differs, before all[c.index] could index past the
    // end.
    ASSERT_EQ (all.size(), 6);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto& p = param (c.id);
        EXPECT_EQ (p.getParameterIndex(), c.index);
        // The index a host automates by must point at the same object the ID lookup returns.
        EXPECT_EQ (all[c.index], &p);
        EXPECT_EQ (p.getName (100), c.name);
        EXPECT_EQ (p.getLabel(), "");
        EXPECT_NEAR (p.getDefaultValue(), c.defaultNormalised, 1e-6);
        EXPECT_NEAR (p.getValue(), c.defaultNormalised, 1e-6);
        EXPECT_EQ (p.getCurrentValueAsText(), c.defaultText);
        const auto& range = p.getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, c.start);
        EXPECT_FLOAT_EQ (range.end, c.end);
        EXPECT_FLOAT_EQ (range.interval, c.interval);
        // A skew of 1 keeps the mapping linear, which the worked normalised values in this file
        // rely on.
        EXPECT_FLOAT_EQ (range.skew, 1.0f);
        EXPECT_FALSE (range.symmetricSkew);
        EXPECT_TRUE (p.isAutomatable());
        EXPECT_FALSE (p.isMetaParameter());
        EXPECT_FALSE (p.isOrientationInverted());
        EXPECT_EQ (p.getVersionHint(), 1);
    }
}

TEST_F (Params, ChoiceTextsInOrder)
{
    // Four texts match target's range 0..3 in steps of 1, and three match tone's 0..2.
    EXPECT_EQ (param ("target").getAllValueStrings(),
               juce::StringArray ({ "-14 Streaming", "-12 Balanced", "-9 Loud", "-7 Club" }));
    EXPECT_EQ (param ("tone").getAllValueStrings(), juce::StringArray ({ "Warm", "Neutral", "Bright" }));
}

TEST_F (Params, ValueTexts)
{
    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };
    // Intensity drops its fraction rather than rounding (99.9 reads 99%, 37.3 reads 37%), while
    // ceiling keeps one decimal.
    const Case cases[] = {
        { "intensity", 100.0f, "100%" },   { "intensity", 99.9f, "99%" },     { "intensity", 0.0f, "0%" },
        { "intensity", 37.3f, "37%" },     { "ceiling", -1.0f, "-1.0 dBTP" }, { "ceiling", 0.0f, "0.0 dBTP" },
        { "ceiling", -3.0f, "-3.0 dBTP" }, { "ceiling", -2.4f, "-2.4 dBTP" },
    };
    for (const auto& c : cases)
    {
        auto& p = param (c.id);
        // Ceiling -2.4 maps to (-2.4 + 3) / 3 = 0.2 on the linear range.
        const auto normalised = p.convertTo0to1 (c.value);
        EXPECT_EQ (p.getText (normalised, 1024), c.text) << c.id << " at " << c.value;
        // A host with a tiny text field still gets the whole text.
        EXPECT_EQ (p.getText (normalised, 3), c.text) << c.id << " at " << c.value << " with length 3";
    }
}

TEST_F (Params, TypedTextParsesTheLeadingNumber)
{
    // The unit suffix is ignored; only the number in front is taken.
    EXPECT_FLOAT_EQ (param ("intensity").convertFrom0to1 (param ("intensity").getValueForText ("50%")), 50.0f);
    EXPECT_FLOAT_EQ (param ("ceiling").convertFrom0to1 (param ("ceiling").getValueForText ("-1.5 dBTP")), -1.5f);
}

TEST_F (Params, RangesSnapToTheIntervalAndClampAtTheEnds)
{
    struct Case
    {
        const char* id;
        float requested;
        float stored;
    };
    // Values snap to the 0.1 interval (37.26 to 37.3, -2.44 to -2.4) and clamp at the ends (150 to
    // 100, -7 to -3).
    const Case cases[] = {
        { "intensity", 37.26f, 37.3f }, { "intensity", 150.0f, 100.0f }, { "intensity", -5.0f, 0.0f },
        { "ceiling", 1.0f, 0.0f },      { "ceiling", -7.0f, -3.0f },     { "ceiling", -2.44f, -2.4f },
    };
    for (const auto& c : cases)
    {
        auto& p = param (c.id);
        p.setValueNotifyingHost (p.convertTo0to1 (c.requested));
        // The raw value is the atomic the audio thread reads, so this checks what processing sees,
        // not just what the host shows.
        EXPECT_NEAR (processor.apvts.getRawParameterValue (c.id)->load(), c.stored, 1e-4)
            << c.id << " set to " << c.requested;
    }
}

// A host's automation may carry a normalised NaN: the parameter keeps the value
// it had, for the audio thread, the host's display and the saved state alike.
TEST_F (Params, NormalisedNaNLeavesTheValueAsItWas)
{
    struct Case
    {
        const char* id;
        float before;
    };
    const Case cases[] = { { "intensity", 37.5f }, { "ceiling", -2.2f } };
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    for (const auto& c : cases)
    {
        auto& p = param (c.id);
        p.setValueNotifyingHost (p.convertTo0to1 (c.before));
        const auto normalised = p.getValue();
        // The VST3 client's way in, and a direct set as other wrappers do.
        p.setValueNotifyingHost (nan);
        // The cast calls setValue through the base class interface, the way a wrapper holding a
        // plain AudioProcessorParameter would.
        static_cast<juce::AudioProcessorParameter&> (p).setValue (nan);
        // Exact equality: the normalised value must be unchanged bit for bit, not merely close.
        EXPECT_EQ (p.getValue(), normalised) << c.id;
        EXPECT_NEAR (processor.apvts.getRawParameterValue (c.id)->load(), c.before, 1e-4) << c.id;
        // The saved tree holds each parameter as a child whose "id" matches, with its denormalised
        // "value".
        EXPECT_NEAR (
            static_cast<float> (processor.apvts.copyState().getChildWithProperty ("id", c.id).getProperty ("value")),
            c.before, 1e-4)
            << c.id << " as saved";
    }
}

TEST_F (Params, StateTreeMirrorsEveryParameter)
{
    const auto state = processor.apvts.copyState();
    // The root type name is part of every saved state and is checked when one is read back.
    EXPECT_EQ (state.getType().toString(), "PARAMETERS");
    for (const auto* id : { "target", "tone", "intensity", "ceiling", "bypass", "limiter" })
        EXPECT_TRUE (state.getChildWithProperty ("id", id).isValid()) << id;
}
} // namespace
