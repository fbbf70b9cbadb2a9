#include "InterSampleDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zor
{
namespace
{
// The kernels are written once for any vector width: four lanes everywhere,
// eight where the processor has AVX2. Each lane does the same operations in the
// same order either way, so both give the same bits.
using Floats4 = float __attribute__ ((vector_size (16)));
using Floats8 = float __attribute__ ((vector_size (32)));

#define ZOR_INLINE inline __attribute__ ((always_inline))

template <typename V>
ZOR_INLINE V load (const float* p) noexcept
{
    V v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

template <typename V>
ZOR_INLINE void store (float* p, V v) noexcept
{
    std::memcpy (p, &v, sizeof v);
}

template <typename V>
ZOR_INLINE V spread (float v) noexcept
{
    return V {} + v;
}

template <typename V>
ZOR_INLINE V larger (V a, V b) noexcept
{
    return a > b ? a : b;
}

// The largest magnitude the waveform reaches near point b, given its neighbours
// a and c a quarter sample away on either side: the vertex of their parabola
// where b is a local extreme, else b itself.
template <typename V>
ZOR_INLINE V peakNear (V a, V b, V c) noexcept
{
    const auto one = spread<V> (1.0f);
    const auto sign = b < 0.0f ? -one : one; // exact: the same parabola, upright
    const auto l = a * sign, m = b * sign, r = c * sign;
    const auto curvature = (l + r) - 2.0f * m;
    const auto extreme = (m >= l) & (m >= r) & (curvature < 0.0f);
    const auto slope = r - l;
    const auto vertex = m - slope * slope / (8.0f * (extreme ? curvature : -one));
    return extreme ? vertex : m;
}

// A half-band interpolator's taps for the points half a sample either side of
// the new one, nearest first: a Kaiser-windowed sinc of 4 * pairs - 1 taps,
// scaled so that a constant interpolates to itself.
template <size_t pairs>
void halfBand (double beta, float (&taps)[pairs])
{
    constexpr double pi = 3.14159265358979323846;
    const auto besselI0 = [] (double x)
    {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 40; ++k)
        {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }
        return sum;
    };
    const double half = 2.0 * pairs - 1.0; // the window's half length, in half samples
    double values[pairs], sum = 0.0;
    for (size_t k = 0; k < pairs; ++k)
    {
        const double t = static_cast<double> (k) + 0.5; // in samples
        const double r = 2.0 * t / half;
        values[k] = std::sin (pi * t) / (pi * t) * besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r)));
        sum += 2.0 * values[k];
    }
    for (size_t k = 0; k < pairs; ++k)
        taps[k] = static_cast<float> (values[k] / sum);
}
// One channel's lines, as the kernels see them: xs[i] is the sample latency
// frames before run frame i; middle[i + 2] the midpoint after xs[i + 1];
// early[i] and late[i + 1] the quarter points before and after middle[i + 1].
struct Lines
{
    const float* xs;
    float* middle;
    float* early;
    float* late;
};

template <typename V, size_t Pairs>
ZOR_INLINE void interpolateWith (const Lines& l, size_t count, const float* first, const float* second) noexcept
{
    constexpr size_t lanes = sizeof (V) / sizeof (float);
    for (size_t i = 0; i < count; i += lanes)
    {
        auto sum = spread<V> (0.0f);
        for (size_t k = 0; k < Pairs; ++k)
            sum += spread<V> (first[k]) * (load<V> (l.xs + i + 1 - k) + load<V> (l.xs + i + 2 + k));
        store (l.middle + i + 2, sum);
    }

    // From the 2x sequence ... xs[i - 1], middle[i], xs[i], middle[i + 1],
    // xs[i + 1], middle[i + 2], xs[i + 2].
    const auto g0 = spread<V> (second[0]), g1 = spread<V> (second[1]), g2 = spread<V> (second[2]);
    for (size_t i = 0; i < count; i += lanes)
    {
        const auto xPrev = load<V> (l.xs + i - 1), x = load<V> (l.xs + i), xNext = load<V> (l.xs + i + 1),
                   xAfter = load<V> (l.xs + i + 2);
        const auto mPrev = load<V> (l.middle + i), m = load<V> (l.middle + i + 1), mNext = load<V> (l.middle + i + 2);
        store (l.early + i, g0 * (x + m) + g1 * (mPrev + xNext) + g2 * (xPrev + mNext));
        store (l.late + i + 1, g0 * (m + xNext) + g1 * (x + mNext) + g2 * (mPrev + xAfter));
    }
}

template <typename V>
ZOR_INLINE V magnitude (V v) noexcept
{
    return v < 0.0f ? -v : v;
}

// Each frame's largest point, refined with its neighbours. A waveform with
// nothing above half the rate turns at most once within a frame's four points
// (a quarter of a sample apart), so a turn that the frame's largest point is
// not part of lies in the frame before or after, which refine it themselves.
template <typename V>
ZOR_INLINE void foldWith (const Lines& l, size_t count, float* peaks) noexcept
{
    constexpr size_t lanes = sizeof (V) / sizeof (float);
    for (size_t i = 0; i < count; i += lanes)
    {
        const auto before = load<V> (l.late + i), p0 = load<V> (l.xs + i), p1 = load<V> (l.early + i),
                   p2 = load<V> (l.middle + i + 1), p3 = load<V> (l.late + i + 1), after = load<V> (l.xs + i + 1);
        auto best = magnitude (p0);
        auto a = before, b = p0, c = p1;
        const auto take = [&] (V left, V point, V right)
        {
            const auto size = magnitude (point);
            const auto bigger = size > best;
            best = bigger ? size : best;
            a = bigger ? left : a;
            b = bigger ? point : b;
            c = bigger ? right : c;
        };
        take (p0, p1, p2);
        take (p1, p2, p3);
        take (p2, p3, after);
        store (peaks + i, larger (load<V> (peaks + i), peakNear (a, b, c)));
    }
}

template <size_t Pairs>
void scanPlain (const Lines& l, size_t count, const float* first, const float* second, float* peaks) noexcept
{
    interpolateWith<Floats4, Pairs> (l, count, first, second);
    if (peaks != nullptr)
        foldWith<Floats4> (l, count, peaks);
}

template <size_t Pairs>
__attribute__ ((target ("avx2"))) void scanWide (const Lines& l, size_t count, const float* first,
                                                  const float* second, float* peaks) noexcept
{
    interpolateWith<Floats8, Pairs> (l, count, first, second);
    if (peaks != nullptr)
        foldWith<Floats8> (l, count, peaks);
}
} // namespace

InterSampleDetector::InterSampleDetector (bool eightLanes) noexcept
{
    // The first stage is flat within 0.02 dB to 0.45 of the rate and 3 dB down
    // at 0.48; the second sees nothing above a quarter of its rate, so three
    // pairs do.
    halfBand (5.5, first);
    halfBand (4.0, second);
    wide = eightLanes && __builtin_cpu_supports ("avx2");
}

void InterSampleDetector::reset() noexcept
{
    for (auto& c : channels)
        c = Channel {};
}

void InterSampleDetector::scan (Channel& ch, size_t count, float* peaks) const noexcept
{
    const Lines lines { ch.input + historyLength - latency, ch.middle, ch.early, ch.late };
    if (wide)
        scanWide<firstPairs> (lines, count, first, second, peaks);
    else
        scanPlain<firstPairs> (lines, count, first, second, peaks);
}

// What the next run reads of this one.
void InterSampleDetector::advance (Channel& ch, size_t count) noexcept
{
    std::memmove (ch.input, ch.input + count, sizeof (float) * historyLength);
    ch.middle[0] = ch.middle[count];
    ch.middle[1] = ch.middle[count + 1];
    ch.late[0] = ch.late[count];
}

void InterSampleDetector::process (const float* x0, const float* x1, size_t count, float* peaks) noexcept
{
    count = std::min (count, maxRun);
    float found[maxRun + pad] = {};
    const float* sources[] = { x0, x1 };
    for (size_t c = 0; c < 2 && sources[c] != nullptr; ++c)
    {
        auto& ch = channels[c];
        // A NaN or an infinity would ring through every point it reaches.
        constexpr float largest = 3.40282347e38f;
        auto* in = ch.input + historyLength;
        for (size_t i = 0; i < count; ++i)
        {
            const auto x = sources[c][i];
            in[i] = x <= largest && x >= -largest ? x : 0.0f;
        }
        scan (ch, count, found);
        advance (ch, count);
    }
    std::copy (found, found + count, peaks);
}

void InterSampleDetector::remember (const float* x0, const float* x1, size_t count) noexcept
{
    const float* sources[] = { x0, x1 };
    for (size_t c = 0; c < 2; ++c)
    {
        if (sources[c] == nullptr)
            continue;
        for (size_t start = 0; start < count; start += maxRun)
        {
            const auto n = std::min (maxRun, count - start);
            auto& ch = channels[c];
            std::copy (sources[c] + start, sources[c] + start + n, ch.input + historyLength);
            scan (ch, n, nullptr);
            advance (ch, n);
        }
    }
}
} // namespace zor
