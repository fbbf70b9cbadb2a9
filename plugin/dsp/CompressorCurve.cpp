#include "CompressorCurve.h"

#include <algorithm>
#include <cmath>

namespace zor
{
void compressorGains (const float (&envelopes)[compressorChunk], float (&gains)[compressorChunk],
                      float (&reductionsDb)[compressorChunk], float thresholdDb, float ratio) noexcept
{
    constexpr auto n = compressorChunk;
    const auto slope = 1.0f - 1.0f / ratio;
    float levels[n], exponents[n];

    // Plain loops with the maths calls apart from the choices, so that each
    // one vectorises.
    // The floor is added, not chosen: a choice would be moved after the call and
    // a silent lane would send the whole vector down the library's slow path for
    // log10(0). Added, it changes only envelopes below 1e-23, which are far below
    // the -100 dB the level is held to anyway.
#pragma omp simd
    for (size_t i = 0; i < n; ++i)
        levels[i] = 20.0f * log10f (envelopes[i] + 1e-30f);

#pragma omp simd
    for (size_t i = 0; i < n; ++i)
    {
        const auto over = (levels[i] > -100.0f ? levels[i] : -100.0f) - thresholdDb;
        const auto knee = over - (over + slope * ((over + 3.0f) * (over + 3.0f)) / -12.0f);
        const auto above = over - over / ratio;
        const auto inKnee = over > -3.0f ? knee : 0.0f;
        const auto reduction = over >= 3.0f ? above : inKnee;
        const auto positive = reduction > 0.0f ? reduction : 0.0f;
        levels[i] = positive; // from here on, the reduction in dB
        exponents[i] = -0.05f * (positive < 100.0f ? positive : 100.0f);
    }

#pragma omp simd
    for (size_t i = 0; i < n; ++i)
        gains[i] = exp10f (exponents[i]);

#pragma omp simd
    for (size_t i = 0; i < n; ++i)
        gains[i] = levels[i] >= 100.0f ? 0.0f : gains[i]; // muted outright

    std::copy (levels, levels + n, reductionsDb);
}
} // namespace zor
