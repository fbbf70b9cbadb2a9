#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <optional>

namespace zor
{
struct ParsedState;

// A state as the plug-in saves it and hosts hand it back: the parameters in a
// JUCE value tree, with the learned gain and tilt and the command line's asked
// ceiling as properties of its root. A value: every change gives a changed copy.
class SavedState
{
public:
    // The root's type: the processor keeps its parameters under it.
    static constexpr const char* type = "PARAMETERS";

    // The bytes as a state the plug-in restores, or why they are none.
    static ParsedState parse (const void* data, size_t size);

    // The processor's own tree, as it holds it.
    explicit SavedState (const juce::ValueTree& parameters);

    // The learned values as the state stores them, 0 where it holds none.
    double storedGainDb() const;
    double storedTiltDb() const;
    // As the processor plays them: within a learn's limits. Beyond them a value
    // can only come from a damaged or edited state.
    float gainDb() const;
    float tiltDb() const;

    // The ceiling the user asked the command line for, where the render lowered
    // the parameter to keep the true peak under it. The plug-in carries it and
    // plays by the parameter alone.
    std::optional<double> askedCeilingDb() const;

    // A copy of the whole tree: parameters and the properties beside them.
    juce::ValueTree parameters() const;

    SavedState withLearnedGain (float gainDb) const;
    SavedState withLearnedTilt (float tiltDb) const;
    SavedState withAskedCeiling (float ceilingDb) const;
    // The parameter as a host that set it to `value` would find it saved: held
    // to its range and steps. A value it cannot tell from the stored one leaves
    // that one, as the framework's save does.
    SavedState withParameter (const char* id, float value) const;
    // Every parameter the state lacks, at its default: a project saved before a
    // parameter existed plays as it did then.
    SavedState withDefaultsFor (const juce::Array<juce::AudioProcessorParameter*>& parameters) const;

    // JUCE's binary format, as the processor's getStateInformation gives it.
    juce::MemoryBlock write() const;

private:
    SavedState withProperty (const char* key, double value) const;

    juce::ValueTree tree;
};

struct ParsedState
{
    std::optional<SavedState> state;
    // Why the bytes are not a usable state, in words that follow the name of the
    // file they came from ("...: its learned gain is not a number; ..."); empty
    // when `state` holds one. The processor refuses such a state whole, without a
    // word; the command line names the reason.
    juce::String whyNot;
};
} // namespace zor
