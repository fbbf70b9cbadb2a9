#pragma once

#include <cstddef>

namespace zor
{
// Linked soft-knee peak compressor. One detector follows the loudest channel and
// one gain goes to all of them, so a loud side never pulls the stereo image. The
// settings are rewritten every block by configure(); the initial values only
// describe an instance that has not been configured yet.
struct Compressor
{
    double sampleRate = 44100.0;
    float thresholdDb = 0.0f;
    float ratio = 2.0f;
    float attackMs = 10.0f;
    float releaseMs = 100.0f;
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;
    float envelope = 0.0f;

    // Derived values kept from the last block while their inputs stay the same:
    // at small block sizes their exp and pow calls would cost more than the audio.
    double coefficientsRate = 0.0;
    float kneeFloorThresholdDb = 1.0f; // not a threshold configure() ever sets
    float kneeFloor = 0.0f;

    void prepare (double newSampleRate) noexcept
    {
        sampleRate = newSampleRate;
        envelope = 0.0f;
    }

    // intensity is a fraction 0…1: only the ratio follows it, the threshold and
    // the times are fixed.
    void configure (float intensity) noexcept;

    // In place, over every channel given; the envelope carries across blocks.
    void process (float* const* channels, size_t numChannels, size_t numSamples) noexcept;
};
} // namespace zor
