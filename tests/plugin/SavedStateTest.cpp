#include "SavedState.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace
{
using namespace zor::test;
using zor::SavedState;

SavedState parsed (const juce::MemoryBlock& bytes)
{
    auto result = SavedState::parse (bytes.getData(), bytes.getSize());
    EXPECT_TRUE (result.state.has_value()) << result.whyNot;
    return result.state.value_or (SavedState (juce::ValueTree (SavedState::type)));
}

// An instance's state with every parameter off its default.
juce::MemoryBlock customised()
{
    VeskaProcessor p;
    setParam (p, "target", 2);
    setParam (p, "tone", 0);
    setParam (p, "intensity", 37.3f);
    setParam (p, "ceiling", -2.4f);
    setParam (p, "limiter", 1);
    setLearned (p, 7.25f, -2.5f);
    return saveState (p);
}

juce::MemoryBlock fresh()
{
    VeskaProcessor p;
    return saveState (p);
}

// The root's properties in the order given, each a double, beside a fresh instance's parameters.
juce::ValueTree withRoot (std::initializer_list<std::pair<const char*, double>> properties)
{
    VeskaProcessor p;
    auto tree = p.apvts.copyState();
    for (const auto& [key, value] : properties)
        tree.setProperty (key, value, nullptr);
    return tree;
}

// The processor saves exactly what it saved when it set its learned values on
// its tree itself: hosts compare chunks, and a render's --state-out must not change.
TEST (SavedState, TheProcessorSavesTheBytesItAlwaysSaved)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock restored; // empty: a fresh instance
    };
    const Case cases[] = {
        { "fresh", {} },
        { "every parameter set", customised() },
        { "asked ceiling first", treeBytes (withRoot ({ { "askedCeilingDb", -0.3 }, { "computedGainDb", 2.0 } })) },
        { "tilt before gain", treeBytes (withRoot ({ { "computedTiltDb", 1.5 }, { "computedGainDb", 30.0 } })) },
        { "learned values as text",
          []
          {
              auto tree = withRoot ({});
              tree.setProperty ("computedGainDb", "4.5", nullptr);
              tree.setProperty ("other", "kept", nullptr);
              return treeBytes (tree);
          }() },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VeskaProcessor p;
        if (! c.restored.isEmpty())
            restore (p, c.restored);
        auto tree = p.apvts.copyState();
        tree.setProperty ("computedGainDb", static_cast<double> (p.computedGainDb.load()), nullptr);
        tree.setProperty ("computedTiltDb", static_cast<double> (p.computedTiltDb.load()), nullptr);
        EXPECT_EQ (saveState (p), treeBytes (tree));
    }
}

// A property the state holds keeps its place; one it lacks goes after the rest,
// as JUCE's tree places it: the order is in the bytes.
TEST (SavedState, KeepsThePlaceOfEachPropertyItHolds)
{
    const std::initializer_list<std::pair<const char*, double>> roots[] = {
        {},
        { { "computedGainDb", 1.0 } },
        { { "computedTiltDb", -1.0 }, { "computedGainDb", 1.0 } },
        { { "askedCeilingDb", -0.5 }, { "computedGainDb", 1.0 }, { "computedTiltDb", 2.0 } },
        { { "computedGainDb", 1.0 }, { "computedTiltDb", 2.0 }, { "askedCeilingDb", -0.5 } },
    };
    for (const auto& root : roots)
    {
        const auto tree = withRoot (root);
        auto expected = tree.createCopy();
        expected.setProperty ("askedCeilingDb", static_cast<double> (-0.7f), nullptr);
        expected.setProperty ("computedGainDb", static_cast<double> (3.3f), nullptr);
        expected.setProperty ("computedTiltDb", static_cast<double> (-4.1f), nullptr);
        const auto written =
            SavedState (tree).withAskedCeiling (-0.7f).withLearnedGain (3.3f).withLearnedTilt (-4.1f).write();
        EXPECT_EQ (written, treeBytes (expected)) << root.size() << " properties";
    }
}

// What a state holds beside its parameters, as stored and as the processor plays
// it; written back, the state reads as it was.
TEST (SavedState, ReadsTheLearnedValuesAndTheAskedCeiling)
{
    struct Case
    {
        const char* name;
        juce::var gain, tilt, asked; // void: the property is left out
        double storedGain, storedTilt;
        float heldGain, heldTilt;
        std::optional<double> askedDb;
    };
    const Case cases[] = {
        { "within the limits", 3.5, -1.25, juce::var(), 3.5, -1.25, 3.5f, -1.25f, std::nullopt },
        { "at the limits", -18.0, 8.0, -0.3, -18.0, 8.0, -18.0f, 8.0f, -0.3 },
        { "beyond them", 24.0, -12.0, 0.0, 24.0, -12.0, 18.0f, -8.0f, 0.0 },
        { "beyond the float range", 1.0e200, -1.0e200, -2.0, 1.0e200, -1.0e200, 18.0f, -8.0f, -2.0 },
        { "none stored", juce::var(), juce::var(), juce::var(), 0.0, 0.0, 0.0f, 0.0f, std::nullopt },
        { "numbers as text", "4.5", "-1", "-0.5", 4.5, -1.0, 4.5f, -1.0f, -0.5 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto tree = withRoot ({});
        const std::pair<const char*, juce::var> properties[] = { { "computedGainDb", c.gain },
                                                                 { "computedTiltDb", c.tilt },
                                                                 { "askedCeilingDb", c.asked } };
        for (const auto& [key, value] : properties)
            if (! value.isVoid())
                tree.setProperty (key, value, nullptr);
        const auto bytes = treeBytes (tree);
        const auto result = SavedState::parse (bytes.getData(), bytes.getSize());
        ASSERT_TRUE (result.state.has_value()) << result.whyNot;
        EXPECT_TRUE (result.whyNot.isEmpty());
        const auto& s = *result.state;
        EXPECT_EQ (s.storedGainDb(), c.storedGain);
        EXPECT_EQ (s.storedTiltDb(), c.storedTilt);
        EXPECT_EQ (s.gainDb(), c.heldGain);
        EXPECT_EQ (s.tiltDb(), c.heldTilt);
        EXPECT_EQ (s.askedCeilingDb(), c.askedDb);
        EXPECT_EQ (s.write(), bytes);
        EXPECT_TRUE (s.parameters().isEquivalentTo (tree));
    }

    // What is refused gives no state, and a reason.
    const auto good = fresh();
    for (const auto& bad : { juce::MemoryBlock(), juce::MemoryBlock (good.getData(), good.getSize() / 2),
                             treeBytes (withRoot ({ { "computedTiltDb", std::numeric_limits<double>::infinity() } })) })
    {
        const auto result = SavedState::parse (bad.getData(), bad.getSize());
        EXPECT_FALSE (result.state.has_value()) << bad.getSize() << " bytes";
        EXPECT_TRUE (result.whyNot.isNotEmpty()) << bad.getSize() << " bytes";
    }
}

// A changed copy leaves the state it came from, and the tree handed out, as they were.
TEST (SavedState, ChangesOnlyTheCopy)
{
    const auto bytes = customised();
    const auto original = parsed (bytes);
    const std::pair<const char*, SavedState> changed[] = {
        { "gain", original.withLearnedGain (1.0f) },
        { "tilt", original.withLearnedTilt (1.0f) },
        { "asked ceiling", original.withAskedCeiling (-2.0f) },
        { "parameter", original.withParameter (Params::ceiling, -0.5f) },
        { "defaults", original.withDefaultsFor (VeskaProcessor().getParameters()) },
    };
    for (const auto& [name, state] : changed)
        EXPECT_EQ (original.write(), bytes) << name;
    EXPECT_NE (changed[3].second.write(), bytes);

    auto tree = original.parameters();
    tree.setProperty ("computedGainDb", 12.0, nullptr);
    tree.getChildWithProperty ("id", Params::ceiling).setProperty ("value", 0.0, nullptr);
    EXPECT_EQ (original.write(), bytes);
}

// A parameter set on the state reads as a processor restored from it saves it
// after a host set it there: held to the range and steps, a value it cannot tell
// apart left as stored. A render's states are made this way, and must not change
// by a bit.
TEST (SavedState, SetsAParameterAsTheProcessorSavesIt)
{
    struct Setting
    {
        const char* id;
        float value;
    };
    std::vector<Setting> settings = {
        { Params::ceiling, -1.0f },    { Params::ceiling, -1.04f },  { Params::ceiling, -0.95f },
        { Params::ceiling, -2.43f },   { Params::ceiling, -2.4f },   { Params::ceiling, -3.0f },
        { Params::ceiling, -3.7f },    { Params::ceiling, 0.4f },    { Params::ceiling, -0.05f },
        { Params::ceiling, -1.3567f }, { Params::intensity, 37.3f }, { Params::intensity, 150.0f },
        { Params::target, 2.0f },      { Params::target, 9.0f },     { Params::bypass, 1.0f },
        { Params::limiter, 1.0f },
    };
    // The ceilings a render's passes lower to lie anywhere: across the range and
    // past its ends, off its steps.
    for (auto ceiling = -3.5f; ceiling < 0.5f; ceiling += 0.013f)
        settings.push_back ({ Params::ceiling, ceiling });
    juce::ValueTree noCeiling = withRoot ({ { "computedGainDb", 1.0 }, { "computedTiltDb", 0.0 } });
    noCeiling.removeChild (noCeiling.getChildWithProperty ("id", Params::ceiling), nullptr);
    // As an edited state may hold it, and a render carries it on.
    auto offItsSteps = withRoot ({ { "computedGainDb", 1.0 }, { "computedTiltDb", 0.0 } });
    offItsSteps.getChildWithProperty ("id", Params::ceiling)
        .setProperty ("value", static_cast<double> (std::nextafter (-2.4f, 0.0f)), nullptr);
    const std::pair<const char*, juce::MemoryBlock> bases[] = {
        { "fresh", fresh() },
        { "every parameter set", customised() },
        { "without a ceiling", treeBytes (noCeiling) },
        { "a ceiling a float's step off its own", treeBytes (offItsSteps) },
    };
    for (const auto& [name, base] : bases)
        for (const auto& s : settings)
        {
            SCOPED_TRACE (juce::String (name) + ", " + s.id + " " + juce::String (s.value));
            VeskaProcessor p;
            restore (p, base);
            setParam (p, s.id, s.value);
            p.computedGainDb.store (5.5f);
            const auto expected = saveState (p);
            const auto restored = parsed (base).withDefaultsFor (p.getParameters());
            EXPECT_EQ (restored.withParameter (s.id, s.value).withLearnedGain (5.5f).write(), expected);
        }
}
} // namespace
