#pragma once

#include <juce_core/juce_core.h>

// The plug-in's state as a VST3 host keeps it: the component's state chunk, and
// the SDK's preset file (".vstpreset") around it that preset browsers load.
namespace zor::host
{
// What the VST3 component's getState() gives for a processor saved as
// `processorState`: the state, then the framework's trailer with the host's
// bypass switch (off).
juce::MemoryBlock componentChunk (const juce::MemoryBlock& processorState);

// A preset file: header with the component's class ID, the component state
// chunk and the chunk list.
juce::Result vst3Preset (const juce::MemoryBlock& componentChunk, juce::MemoryBlock& file);

// The class ID (32 hex digits, as the file holds it) and component chunk of a
// preset file, read with the SDK's own reader.
juce::Result readVst3Preset (const juce::MemoryBlock& file, juce::String& classId, juce::MemoryBlock& componentChunk);

// Where VST3 hosts on Linux look for the user's presets of this plug-in.
juce::File userPresetFolder();
} // namespace zor::host
