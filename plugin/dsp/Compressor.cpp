#include "Compressor.h"

#include "TimeConstant.h"

#include <algorithm>
#include <cmath>

namespace zor
{
namespace
{
// The static curve in dB. A 6 dB quadratic knee centred on the threshold eases
// the slope from 1 to 1/ratio; it meets both straight parts at ±3 dB.
float gainReductionDb (float over, float ratio) noexcept
{
    auto reduction = 0.0f;

    if (over >= 3.0f)
    {
        reduction = over - over / ratio;
    }
    else if (over > -3.0f)
    {
        const auto y = over + (1.0f - 1.0f / ratio) * ((over + 3.0f) * (over + 3.0f)) / -12.0f;
        reduction = over - y;
    }

    return std::max (reduction, 0.0f);
}
} // namespace

void Compressor::configure (float intensity) noexcept
{
    thresholdDb = -16.0f;
    ratio = std::max (1.0f + 1.5f * intensity, 1.0f);
    attackMs = 20.0f;
    releaseMs = 200.0f;
    attackCoeff = onePoleCoefficient (attackMs * 0.001, sampleRate);
    releaseCoeff = onePoleCoefficient (releaseMs * 0.001, sampleRate);
}

void Compressor::process (float* const* channels, size_t numChannels, size_t numSamples) noexcept
{
    for (size_t i = 0; i < numSamples; ++i)
    {
        auto peak = 0.0f;
        for (size_t c = 0; c < numChannels; ++c)
            peak = std::max (peak, std::abs (channels[c][i]));

        const auto coeff = peak > envelope ? attackCoeff : releaseCoeff;
        envelope = peak + coeff * (envelope - peak);

        const auto levelDb = envelope > 0.0f ? std::max (20.0f * std::log10 (envelope), -100.0f) : -100.0f;
        const auto reductionDb = gainReductionDb (levelDb - thresholdDb, ratio);

        // 100 dB down is far below hearing: mute outright, which also keeps
        // extreme reductions from yielding denormal gains.
        const auto gain = reductionDb >= 100.0f ? 0.0f : std::pow (10.0f, -0.05f * reductionDb);

        for (size_t c = 0; c < numChannels; ++c)
            channels[c][i] *= gain;
    }
}
} // namespace zor
