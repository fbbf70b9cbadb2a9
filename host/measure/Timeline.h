#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// A programme over time, for pictures: its loudness and true peak in 100 ms steps.
namespace zor::host
{
struct Timeline
{
    double stepSeconds = 0.1;

    // Short-term loudness (the 3 s ending with each step, silence before the
    // start counted as silence, as libebur128 reads it), LUFS; -infinity for silence.
    std::vector<double> shortTermLufs;

    // The largest true peak within each step, dBTP; empty unless asked for.
    std::vector<double> truePeakDbtp;

    double secondsAt (size_t step) const noexcept { return static_cast<double> (step + 1) * stepSeconds; }
};

// The rate must be one the loudness meter takes (whole hertz, 16 Hz or more).
Timeline measureTimeline (const juce::AudioBuffer<float>& audio, double sampleRate, bool withTruePeak);
} // namespace zor::host
