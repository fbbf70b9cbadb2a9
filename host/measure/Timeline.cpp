#include "measure/Timeline.h"

#include "measure/GatedLoudness.h"
#include "measure/TruePeakMeter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zor::host
{
namespace
{
constexpr int shortTermSteps = 30; // 3 s of 100 ms steps

std::vector<double> shortTermCurve (const GatedLoudness& loudness)
{
    std::vector<double> curve (static_cast<size_t> (loudness.steps()));
    double sum = 0.0;
    for (int i = 0; i < loudness.steps(); ++i)
    {
        sum += loudness.stepEnergy (i);
        if (i >= shortTermSteps)
            sum -= loudness.stepEnergy (i - shortTermSteps);
        // A running sum can drift a hair below zero once loud steps leave it.
        curve[static_cast<size_t> (i)] = GatedLoudness::toLufs (std::max (0.0, sum) / shortTermSteps);
    }
    return curve;
}

// Each frame's peak becomes known latency() frames after the frame itself; the
// flush brings in the last ones.
std::vector<double> truePeakCurve (const juce::AudioBuffer<float>& audio, double sampleRate, int stepFrames,
                                   size_t steps)
{
    TruePeakMeter meter (sampleRate, audio.getNumChannels());
    const auto frames = audio.getNumSamples();
    std::vector<float> known (static_cast<size_t> (frames + meter.flushLength()));
    meter.process (audio.getArrayOfReadPointers(), frames, known.data());
    meter.flush (known.data() + frames);

    std::vector<double> linear (steps, 0.0);
    for (size_t i = static_cast<size_t> (meter.latency()); i < known.size(); ++i)
    {
        const auto step = (i - static_cast<size_t> (meter.latency())) / static_cast<size_t> (stepFrames);
        if (step < steps)
            linear[step] = std::max (linear[step], static_cast<double> (known[i]));
    }
    std::vector<double> dbtp (steps);
    std::transform (linear.begin(), linear.end(), dbtp.begin(),
                    [] (double peak)
                    { return peak > 0.0 ? 20.0 * std::log10 (peak) : -std::numeric_limits<double>::infinity(); });
    return dbtp;
}
} // namespace

Timeline measureTimeline (const juce::AudioBuffer<float>& audio, double sampleRate, bool withTruePeak)
{
    const auto seconds = audio.getNumSamples() / sampleRate;
    GatedLoudness loudness (sampleRate, audio.getNumChannels(), seconds + 1.0);
    loudness.process (audio.getArrayOfReadPointers(), audio.getNumSamples());

    Timeline timeline;
    timeline.stepSeconds = loudness.stepFrames() / sampleRate;
    timeline.shortTermLufs = shortTermCurve (loudness);
    if (withTruePeak)
        timeline.truePeakDbtp = truePeakCurve (audio, sampleRate, loudness.stepFrames(), timeline.shortTermLufs.size());
    return timeline;
}
} // namespace zor::host
