#pragma once

#include "PluginProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <random>

namespace zor::bench
{
// A loud master-like programme: bass, mids, air and noise, peaking near full
// scale so that the compressor and the limiter both work.
inline juce::AudioBuffer<float> programme (int channels, int samples, double fs, unsigned seed = 5)
{
    constexpr double pi = 3.14159265358979323846;
    std::mt19937 rng (seed);
    std::normal_distribution<float> noise (0.0f, 0.08f);
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
        {
            const double t = i / fs;
            const double v = 0.35 * std::sin (2 * pi * 55 * t + ch) + 0.2 * std::sin (2 * pi * 440 * t)
                + 0.1 * std::sin (2 * pi * 3150 * t + 0.5 * ch) + 0.05 * std::sin (2 * pi * 9000 * t);
            buffer.setSample (ch, i, static_cast<float> (v * (0.6 + 0.4 * std::sin (2 * pi * 0.7 * t))) + noise (rng));
        }
    return buffer;
}

inline void setParam (juce::AudioProcessor& processor, const char* id, float value)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->paramID == id)
            ranged->setValueNotifyingHost (ranged->convertTo0to1 (value));
}

// Learned values as a host would restore them.
inline void setLearned (VeskaProcessor& p, float gainDb, float tiltDb)
{
    auto tree = p.apvts.copyState();
    tree.setProperty ("computedGainDb", gainDb, nullptr);
    tree.setProperty ("computedTiltDb", tiltDb, nullptr);
    juce::MemoryBlock block;
    {
        juce::MemoryOutputStream stream (block, false);
        tree.writeToStream (stream);
    }
    p.setStateInformation (block.getData(), (int) block.getSize());
}

inline bool setLayout (juce::AudioProcessor& processor, int channels)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    return processor.setBusesLayout (layout);
}
} // namespace zor::bench
