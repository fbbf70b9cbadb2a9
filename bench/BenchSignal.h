#pragma once

#include "offline/OfflineInstance.h"
#include "support/ProcessorFixture.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <random>

namespace zor::bench
{
using zor::test::setLearned;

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

} // namespace zor::bench
