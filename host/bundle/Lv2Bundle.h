#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

// Loads a built LV2 bundle the way an LV2 host does: its Turtle files through
// lilv, an instance through JUCE's LV2 hosting, never by linking the plug-in's code.
namespace zor::host
{
struct Lv2Port
{
    int index = 0;
    juce::String symbol, name;
    // The port's classes and properties by their local names: "InputPort",
    // "AudioPort", "reportsLatency", ...
    juce::StringArray classes, properties;
};

// A parameter as the plug-in declares it (lv2:Parameter, in its own unit).
struct Lv2Parameter
{
    juce::String uri, label;
    float minimum = 0.0f, maximum = 1.0f, defaultValue = 0.0f;
    // An enumeration's labels, lowest value first; empty for a continuous range.
    juce::StringArray scalePoints;
    bool toggled = false;
};

struct Lv2Preset
{
    juce::String uri, label;
};

struct Lv2Description
{
    // What the bundle's Turtle files declare.
    juce::File bundle, library;
    juce::String uri, name, vendor, vendorEmail, vendorHomepage, version, pluginClass;
    std::vector<Lv2Port> ports;
    int latencyPort = -1;
    std::vector<Lv2Parameter> parameters;
    std::vector<Lv2Preset> presets;
    juce::StringArray requiredFeatures, extensionData, uis;

    // What an instance made through JUCE's LV2 hosting reports, prepared at the
    // rate and block size asked for.
    int inputChannels = 0, outputChannels = 0, latencySamples = 0;
    juce::StringArray programs;
    // Each parameter's default as the instance writes it, in the order above.
    juce::StringArray defaultTexts;
};

// The bundle folder holding BUNDLE_OR_URI: the folder itself (a *.lv2 folder
// with a manifest.ttl), or the one the standard LV2 folders (~/.lv2,
// /usr/lib/lv2, /usr/local/lib/lv2) hold the plug-in of that URI in.
juce::Result findLv2Bundle (const juce::String& bundleOrUri, juce::File& bundle);

// Reads the Turtle part of the description of the bundle's first plug-in, with
// no other LV2 folder in view.
juce::Result readLv2Bundle (const juce::File& bundle, Lv2Description& description);

// Everything a host can learn of the bundle's first plug-in: its Turtle files,
// then an instance at the given rate and block size. Message thread.
juce::Result describeLv2Bundle (const juce::String& bundleOrUri, double sampleRate, int blockSize,
                                Lv2Description& description);

// An instance of the bundle's first plug-in through JUCE's LV2 hosting. Fails,
// saying where, when hosts would load another copy of the same URI instead (one
// installed in a standard LV2 folder). Message thread.
std::unique_ptr<juce::AudioPluginInstance> loadLv2Bundle (const juce::String& bundleOrUri, double sampleRate,
                                                          int blockSize, juce::String& error);

// The instance's state as an LV2 host saves it with a session (the state
// extension's properties and the port values, as Turtle text), and its way
// back in. Message thread.
juce::MemoryBlock getLv2State (juce::AudioPluginInstance& plugin);
void setLv2State (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& state);
} // namespace zor::host
