#pragma once

#include "CompressorCurve.h"

#include <algorithm>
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

    // The pieces process() is made of, for a caller that runs them inside a loop
    // of its own. The detector follows the frames' loudest channel; with the
    // attack's coefficient below the release's, the larger of the two candidates
    // is always the one the comparison would pick (both products round alike),
    // and taking it needs no branch: rising and falling alternate too
    // irregularly to be predicted.
    struct Detector
    {
        float attack, release;

        float follow (float env, float peak) const noexcept
        {
            const auto distance = env - peak;
            if (attack <= release)
                return std::max (peak + attack * distance, peak + release * distance);
            return peak + (peak > env ? attack : release) * distance;
        }
    };

    Detector detector() const noexcept { return { attackCoeff, releaseCoeff }; }

    // The gains for a run of envelopes whose largest is `loudest`, and their
    // reductions in dB; false, and nothing written, when the run stayed below
    // the knee, where every gain is 1.
    bool gainsFor (const float (&envelopes)[compressorChunk], float loudest, float (&gains)[compressorChunk],
                   float (&reductionsDb)[compressorChunk]) noexcept;
};
} // namespace zor
