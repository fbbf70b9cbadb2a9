#pragma once

#include <cstddef>
#include <vector>

namespace zor
{
// Look-ahead peak limiter for up to two channels. The detector sees each sample
// lookaheadSamples before it is heard, estimates the peak between samples from
// the last four, and ramps the gain down in time; a hard clamp at the ceiling
// catches what the ramp cannot reach, so the output never exceeds it.
struct Limiter
{
    double sampleRate = 48000.0;
    size_t numChannels = 2;
    size_t lookaheadSamples = 96;
    size_t writePos = 0;
    float attackStep = 0.01f;
    float gain = 1.0f;
    float ceilingGain = 1.0f;
    float releaseCoeff = 0.99f;
    std::vector<float> delayLines[2];
    float peakHistory[4] = {};

    // The settings' sources as of the last configure(): unchanged, the pow and
    // exp calls are skipped.
    float configuredCeilingDb = 1.0f; // above any legal ceiling
    double configuredRate = 0.0;

    // Allocates. Both delay lines are sized whatever the channel count, so a
    // later block can never index an empty one.
    void prepare (double newSampleRate, size_t channelCount);

    void configure (float ceilingDb) noexcept;

    // In place over the first min(numChannels, channelCount, 2) channels; any
    // further channel is left as it is.
    void process (float* const* channels, size_t channelCount, size_t numSamples) noexcept;

    size_t getLatencySamples() const noexcept { return lookaheadSamples; }
};
} // namespace zor
