#include "TruePeakInterpolator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define ZOR_TRUE_PEAK_SSE2 1
#endif

namespace zor
{
namespace
{
// libebur128's interpolator: one 49-tap Hann-windowed sinc cut off at the
// input's Nyquist frequency, split into one sub-filter per output phase.
constexpr int filterTaps = 49;

double filterTap (int j, int factor)
{
    constexpr double pi = 3.14159265358979323846;
    const double m = j - (filterTaps - 1) / 2.0;
    double c = 1.0;
    if (std::fabs (m) > 0.000001)
        c = std::sin (m * pi / factor) / (m * pi / factor);
    c *= 0.5 * (1.0 - std::cos (2.0 * pi * j / (filterTaps - 1)));
    // What libebur128 drops as zero: phase 0 is then the input itself, delayed.
    return std::fabs (c) > 0.000001 ? c : 0.0;
}

#if ZOR_TRUE_PEAK_SSE2
using Lanes = __m128;
inline Lanes zero() noexcept { return _mm_setzero_ps(); }
inline Lanes load (const float* p) noexcept { return _mm_loadu_ps (p); }
inline Lanes loadAligned (const float* p) noexcept { return _mm_load_ps (p); }
inline void store (float* p, Lanes a) noexcept { _mm_storeu_ps (p, a); }
inline Lanes add (Lanes a, Lanes b) noexcept { return _mm_add_ps (a, b); }
inline Lanes mul (Lanes a, Lanes b) noexcept { return _mm_mul_ps (a, b); }
inline Lanes magnitude (Lanes a) noexcept { return _mm_andnot_ps (_mm_set1_ps (-0.0f), a); }
// maxps yields its second operand when the first is NaN: kept to `b`, a NaN is skipped.
inline Lanes larger (Lanes a, Lanes b) noexcept { return _mm_max_ps (a, b); }
#else
// The same operations one lane at a time, in the same order.
struct Lanes
{
    float v[4];
};
inline Lanes zero() noexcept { return { { 0.0f, 0.0f, 0.0f, 0.0f } }; }
inline Lanes load (const float* p) noexcept { return { { p[0], p[1], p[2], p[3] } }; }
inline Lanes loadAligned (const float* p) noexcept { return load (p); }
inline void store (float* p, Lanes a) noexcept { std::memcpy (p, a.v, sizeof (a.v)); }
template <typename Op>
inline Lanes each (Lanes a, Lanes b, Op op) noexcept
{
    return { { op (a.v[0], b.v[0]), op (a.v[1], b.v[1]), op (a.v[2], b.v[2]), op (a.v[3], b.v[3]) } };
}
inline Lanes add (Lanes a, Lanes b) noexcept
{
    return each (a, b, [] (float x, float y) { return x + y; });
}
inline Lanes mul (Lanes a, Lanes b) noexcept
{
    return each (a, b, [] (float x, float y) { return x * y; });
}
inline Lanes magnitude (Lanes a) noexcept
{
    return each (a, a, [] (float x, float) { return std::fabs (x); });
}
inline Lanes larger (Lanes a, Lanes b) noexcept
{
    return each (a, b, [] (float x, float y) { return x > y ? x : y; });
}
#endif

// Every loop below must unroll for the accumulators to stay in registers.
#if defined(__GNUC__)
#define ZOR_UNROLL _Pragma ("GCC unroll 24")
#else
#define ZOR_UNROLL
#endif

// Peaks of Groups * 4 consecutive frames starting at x (x[-k] is k frames
// earlier): each frame's own sample, its sample Lag frames back, and the
// interpolated points just after that one. Summed tap by tap in libebur128's
// order, so the figures differ from its double sums only in float rounding.
template <int Phases, int Taps, int Lag, int Groups>
inline void framePeaksAt (const float* x, const float* coeffs, Lanes (&peak)[Groups]) noexcept
{
    static_assert (Lag < Taps, "the delayed sample must be one of the loaded ones");
    Lanes acc[Groups][Phases > 0 ? Phases : 1];
    ZOR_UNROLL
    for (int g = 0; g < Groups; ++g)
    {
        peak[g] = zero();
        ZOR_UNROLL
        for (int p = 0; p < Phases; ++p)
            acc[g][p] = zero();
    }

    ZOR_UNROLL
    for (int k = 0; k < Taps; ++k)
    {
        Lanes v[Groups];
        ZOR_UNROLL
        for (int g = 0; g < Groups; ++g)
            v[g] = load (x + 4 * g - k);
        ZOR_UNROLL
        for (int p = 0; p < Phases; ++p)
        {
            const auto c = loadAligned (coeffs + (k * Phases + p) * 4);
            ZOR_UNROLL
            for (int g = 0; g < Groups; ++g)
                acc[g][p] = add (acc[g][p], mul (c, v[g]));
        }
        if (k == 0 || k == Lag)
        {
            ZOR_UNROLL
            for (int g = 0; g < Groups; ++g)
                peak[g] = larger (magnitude (v[g]), peak[g]);
        }
    }

    ZOR_UNROLL
    for (int g = 0; g < Groups; ++g)
    {
        ZOR_UNROLL
        for (int p = 0; p < Phases; ++p)
            peak[g] = larger (magnitude (acc[g][p]), peak[g]);
    }
}

// One channel's chunk of n frames at x; x[n .. n + 3] must be readable.
// Returns the channel's largest peak and folds the frames' peaks into framePeaks.
template <int Phases, int Taps, int Lag>
float scanChannel (const float* x, int n, const float* coeffs, float* framePeaks) noexcept
{
    constexpr int groups = 2;
    Lanes running = zero();
    int i = 0;
    for (; i + 4 * groups <= n; i += 4 * groups)
    {
        Lanes peak[groups];
        framePeaksAt<Phases, Taps, Lag, groups> (x + i, coeffs, peak);
        for (int g = 0; g < groups; ++g)
        {
            running = larger (peak[g], running);
            if (framePeaks != nullptr)
                store (framePeaks + i + 4 * g, larger (peak[g], load (framePeaks + i + 4 * g)));
        }
    }
    for (; i < n; i += 4)
    {
        Lanes peak[1];
        framePeaksAt<Phases, Taps, Lag, 1> (x + i, coeffs, peak);
        if (i + 4 <= n)
        {
            running = larger (peak[0], running);
            if (framePeaks != nullptr)
                store (framePeaks + i, larger (peak[0], load (framePeaks + i)));
            continue;
        }
        // The last few frames: the lanes past n read padding and are dropped.
        alignas (16) float lanes[4];
        store (lanes, peak[0]);
        alignas (16) float kept[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
        for (int j = 0; j < n - i; ++j)
        {
            kept[j] = lanes[j];
            if (framePeaks != nullptr)
                framePeaks[i + j] = std::max (framePeaks[i + j], lanes[j]);
        }
        running = larger (loadAligned (kept), running);
    }

    alignas (16) float lanes[4];
    store (lanes, running);
    return std::max (std::max (lanes[0], lanes[1]), std::max (lanes[2], lanes[3]));
}

} // namespace

int TruePeakInterpolator::factorAt (double sampleRate) noexcept
{
    return sampleRate < 96000.0 ? 4 : (sampleRate < 192000.0 ? 2 : 1);
}

TruePeakInterpolator::TruePeakInterpolator (int factor) noexcept
{
    upsampling = factor == 4 || factor == 2 ? factor : 1;
    const auto phases = upsampling - 1;
    // Sub-filter f holds taps f, f + factor, ...; the first and last of the 49
    // are zero, so each nonzero phase has 48 / factor taps.
    const auto tapsPerPhase = upsampling > 1 ? (filterTaps - 1) / upsampling : 1;
    lag = upsampling > 1 ? (filterTaps - 1) / 2 / upsampling : 0;
    history = tapsPerPhase - 1;

    for (int k = 0; k < tapsPerPhase && upsampling > 1; ++k)
        for (int p = 0; p < phases; ++p)
        {
            const auto c = static_cast<float> (filterTap (k * upsampling + p + 1, upsampling));
            std::fill_n (coefficients.begin() + (k * phases + p) * 4, 4, c);
        }
}

float TruePeakInterpolator::scan (const float* x, int n, float* framePeaks) const noexcept
{
    if (n <= 0)
        return 0.0f;
    if (upsampling == 4)
        return scanChannel<3, 12, 6> (x, n, coefficients.data(), framePeaks);
    if (upsampling == 2)
        return scanChannel<1, 24, 12> (x, n, coefficients.data(), framePeaks);
    return scanChannel<0, 1, 0> (x, n, coefficients.data(), framePeaks);
}

} // namespace zor
