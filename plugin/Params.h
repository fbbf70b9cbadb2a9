#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The six host-automatable parameters. Their ID strings are what hosts store
// automation and saved state against: never change them, and append new ones.
namespace Params
{
inline constexpr const char* target = "target";
inline constexpr const char* tone = "tone";
inline constexpr const char* intensity = "intensity";
inline constexpr const char* ceiling = "ceiling";
inline constexpr const char* bypass = "bypass";
inline constexpr const char* limiter = "limiter";

juce::String intensityText (float value, int maximumStringLength);
juce::String ceilingText (float value, int maximumStringLength);

juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

// What parameter `id` holds once a host sets it to `value`: within its range, on
// its steps. `value` itself for an id that names none.
float heldValue (const char* id, float value);
} // namespace Params
