#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>
#include <vector>

// Loads a built VST3 bundle the way a DAW does: through the module's factory
// and JUCE's VST3 hosting, never by linking the plug-in's code.
namespace zor::host
{
struct FactoryClass
{
    juce::String category, name, classIdHex, subCategories, vendor, version, sdkVersion;
    int32_t cardinality = 0;
    uint32_t classFlags = 0;
};

struct ProgramList
{
    juce::String name;
    juce::StringArray programs;
};

struct FactoryInfo
{
    juce::String vendor, url, email;
    int32_t flags = 0;
    std::vector<FactoryClass> classes;
    // As the edit controller presents them once connected to its component.
    std::vector<ProgramList> programLists;
};

// Reads the module's factory directly through the VST3 interfaces, and the
// program lists of one component/controller pair made from it.
juce::Result readFactory (const juce::File& bundle, FactoryInfo& info);

// Creates an instance of the bundle's first audio effect class, or gives nullptr
// and the reason in `error`, as JUCE's hosting does. Message thread.
std::unique_ptr<juce::AudioPluginInstance> loadBundle (const juce::File& bundle, double sampleRate, int blockSize,
                                                       juce::String& error);

// The audio component's own state chunk, as a host stores it in a project, and
// its way back in. Message thread.
juce::Result getComponentState (juce::AudioPluginInstance& plugin, juce::MemoryBlock& chunk);
juce::Result setComponentState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& chunk);

// The bundle next to this executable, else the user's installed one.
juce::File defaultBundle();
} // namespace zor::host
