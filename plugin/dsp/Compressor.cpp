#include "Compressor.h"

#include "CompressorCurve.h"
#include "TimeConstant.h"

#include <algorithm>
#include <cmath>

namespace zor
{
void Compressor::configure (float intensity) noexcept
{
    thresholdDb = -16.0f;
    ratio = std::max (1.0f + 1.5f * intensity, 1.0f);
    attackMs = 20.0f;
    releaseMs = 200.0f;
    if (coefficientsRate != sampleRate)
    {
        attackCoeff = onePoleCoefficient (attackMs * 0.001, sampleRate);
        releaseCoeff = onePoleCoefficient (releaseMs * 0.001, sampleRate);
        coefficientsRate = sampleRate;
    }
}

bool Compressor::gainsFor (const float (&envelopes)[compressorChunk], float loudest, float (&gains)[compressorChunk],
                           float (&reductionsDb)[compressorChunk]) noexcept
{
    // Below the knee the curve gives exactly 0 dB; runs that stay there skip
    // the logarithms. The margin keeps envelopes whose level rounds onto the
    // knee's edge on the exact path.
    if (kneeFloorThresholdDb != thresholdDb)
    {
        kneeFloor = std::pow (10.0f, (thresholdDb - 3.0f) / 20.0f) * 0.9999f;
        kneeFloorThresholdDb = thresholdDb;
    }
    if (loudest <= kneeFloor)
        return false;

    compressorGains (envelopes, gains, reductionsDb, thresholdDb, ratio);
    return true;
}

void Compressor::process (float* const* channels, size_t numChannels, size_t numSamples) noexcept
{
    float peaks[compressorChunk], envelopes[compressorChunk] {}, gains[compressorChunk], reductions[compressorChunk];
    auto env = envelope; // a local: the channel buffers could alias the member
    const auto follower = detector();
    for (size_t start = 0; start < numSamples; start += compressorChunk)
    {
        const auto count = std::min (compressorChunk, numSamples - start);

        // The loudest channel of each frame first, many frames at a time; a
        // NaN counts as silence.
        std::fill (peaks, peaks + count, 0.0f);
        for (size_t c = 0; c < numChannels; ++c)
            for (size_t i = 0; i < count; ++i)
                peaks[i] = std::max (peaks[i], std::abs (channels[c][start + i]));

        // Then the detector's own recurrence, the one part that must go frame by frame.
        auto loudest = 0.0f;
        for (size_t i = 0; i < count; ++i)
        {
            env = follower.follow (env, peaks[i]);
            envelopes[i] = env;
            loudest = std::max (loudest, env);
        }

        if (gainsFor (envelopes, loudest, gains, reductions))
            for (size_t c = 0; c < numChannels; ++c)
                for (size_t i = 0; i < count; ++i)
                    channels[c][start + i] *= gains[i];
    }
    envelope = env;
}
} // namespace zor
