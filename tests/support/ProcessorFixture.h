/*
 * Drives a processor the way a host would. Parameters are set in their plain units with host
 * notification, and the bus layout is chosen as mono or stereo. State is saved and restored
 * through the processor's own calls, and learned values arrive inside a written state. tones
 * builds repeatable test input from sines and seeded noise.
 */
#pragma once

#include "PluginProcessor.h"
#include "SavedState.h"

#include <cmath>
#include <random>

namespace zor::test
{
inline void setParam (juce::AudioProcessor& processor, const char* id, float value)
{
    // Matches on paramID and converts the plain value into the 0..1 range first. An unknown ID or
    // a parameter that is not ranged changes nothing.
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->paramID == id)
            ranged->setValueNotifyingHost (ranged->convertTo0to1 (value));
}

inline bool setLayout (juce::AudioProcessor& processor, int channels)
{
    // One channel gives mono, and any other count asks for stereo. The result says whether the
    // processor accepted the layout.
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    return processor.setBusesLayout (layout);
}

// A tree in JUCE's binary format, as a host hands a state back: written here,
// not by the code under test.
inline juce::MemoryBlock treeBytes (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    // false makes the stream overwrite the block instead of appending to it.
    juce::MemoryOutputStream stream (block, false);
    tree.writeToStream (stream);
    stream.flush();
    return block;
}

inline juce::MemoryBlock saveState (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

inline void restore (juce::AudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

// Learned values arrive the way a host restores them.
inline void setLearned (VeskaProcessor& p, float gainDb, float tiltDb)
{
    // Starts from the current parameter tree, so only the learned gain and tilt differ from the
    // processor's present state.
    const auto block = zor::SavedState (p.apvts.copyState()).withLearnedGain (gainDb).withLearnedTilt (tiltDb).write();
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// A programme of sines (frequency, amplitude) on every channel, with optional noise.
inline juce::AudioBuffer<float> tones (int channels, int samples, double fs,
                                       std::initializer_list<std::pair<double, float>> partials, float noise = 0.0f,
                                       unsigned seed = 1)
{
    constexpr double pi = 3.14159265358979323846;
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
        {
            double v = 0.0;
            // Each channel's phase is shifted by 0.3 rad per channel index. With a fixed seed the
            // noise repeats from call to call. Partial amplitudes add up without any clipping.
            for (const auto& [f, a] : partials)
                v += a * std::sin (2.0 * pi * f * i / fs + ch * 0.3);
            buffer.setSample (ch, i, static_cast<float> (v) + noise * dist (rng));
        }
    return buffer;
}

} // namespace zor::test
