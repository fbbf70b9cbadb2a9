#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// The demo's programme: drums, bass and chords at 120 bpm in A minor, stereo,
// the same samples on every run.
namespace zor::host
{
inline constexpr double demoSeconds = 20.0;
inline constexpr double demoSampleRate = 48000.0;

juce::AudioBuffer<float> synthesiseDemo (double seconds = demoSeconds, double sampleRate = demoSampleRate);
} // namespace zor::host
