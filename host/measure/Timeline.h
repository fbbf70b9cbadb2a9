#pragma once

#include "measure/GatedLoudness.h"
#include "measure/TruePeakMeter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <optional>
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

// The timeline of a programme fed in chunks; any chunking gives the same bits.
class TimelineMeter
{
public:
    // The rate must be one the loudness meter takes (whole hertz, 16 Hz or more);
    // room for expectedSeconds of steps is reserved. Throws std::invalid_argument
    // where GatedLoudness does.
    TimelineMeter (double sampleRate, int channels, double expectedSeconds, bool withTruePeak);

    // The next `frames` of each of the channels, after all frames before them.
    void add (const float* const* channels, int frames);
    Timeline finish();

private:
    void keepPeaks (int count);

    double sampleRate;
    GatedLoudness loudness;
    std::optional<TruePeakMeter> truePeak;
    // Frames whose peaks have become known, counting the flush; each step's largest so far.
    int64_t framesKnown = 0;
    std::vector<float> framePeaks;
    std::vector<float> stepPeaks;
    std::vector<const float*> at;
};

// The same over a whole buffer.
Timeline measureTimeline (const juce::AudioBuffer<float>& audio, double sampleRate, bool withTruePeak);
} // namespace zor::host
