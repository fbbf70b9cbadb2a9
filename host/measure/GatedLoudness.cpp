#include "measure/GatedLoudness.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define ZOR_GATED_SSE2 1
#endif

namespace zor::host
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double surroundWeight = 1.41;
constexpr int blockSteps = 4;
constexpr int windowSteps = 30;
constexpr int windowHopSteps = 10;

// Worked out as libebur128 works them out, so the gates fall on the same bits.
const double absoluteGate = std::pow (10.0, (GatedLoudness::absoluteGateLufs + 0.691) / 10.0);
const double relativeGateFactor = std::pow (10.0, -10.0 / 10.0);
const double rangeGateFactor = std::pow (10.0, -20.0 / 10.0);

double weightOf (int channel, int channels)
{
    // libebur128's default map: which channels count, and the surrounds' +1.5 dB.
    if (channels == 4)
        return channel >= 2 ? surroundWeight : 1.0;
    if (channels == 5)
        return channel >= 3 ? surroundWeight : 1.0;
    switch (channel)
    {
        case 0:
        case 1:
        case 2:
            return 1.0;
        case 4:
        case 5:
            return surroundWeight;
        default:
            return 0.0;
    }
}

#if ZOR_GATED_SSE2
using Lanes = __m128d;
inline Lanes both (double x) noexcept { return _mm_set1_pd (x); }
inline Lanes load (const double* p) noexcept { return _mm_loadu_pd (p); }
inline void store (double* p, Lanes x) noexcept { _mm_storeu_pd (p, x); }
inline Lanes frameOf (const float* first, const float* second) noexcept
{
    return _mm_cvtps_pd (_mm_unpacklo_ps (_mm_load_ss (first), _mm_load_ss (second)));
}
// Four frames of a pair from two loads.
inline void framesOf (const float* first, const float* second, Lanes (&x)[4]) noexcept
{
    const auto p = _mm_loadu_ps (first);
    const auto q = _mm_loadu_ps (second);
    const auto lo = _mm_unpacklo_ps (p, q);
    const auto hi = _mm_unpackhi_ps (p, q);
    x[0] = _mm_cvtps_pd (lo);
    x[1] = _mm_cvtps_pd (_mm_movehl_ps (lo, lo));
    x[2] = _mm_cvtps_pd (hi);
    x[3] = _mm_cvtps_pd (_mm_movehl_ps (hi, hi));
}
inline Lanes add (Lanes x, Lanes y) noexcept { return _mm_add_pd (x, y); }
inline Lanes sub (Lanes x, Lanes y) noexcept { return _mm_sub_pd (x, y); }
inline Lanes mul (Lanes x, Lanes y) noexcept { return _mm_mul_pd (x, y); }

float peakOf (const float* x, int numFrames, float top) noexcept
{
    const auto sign = _mm_set1_ps (-0.0f);
    auto tops = _mm_set1_ps (top);
    int i = 0;
    // maxps yields its second operand when the first is NaN: a NaN is skipped.
    for (; i + 4 <= numFrames; i += 4)
        tops = _mm_max_ps (_mm_andnot_ps (sign, _mm_loadu_ps (x + i)), tops);
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, tops);
    for (const auto t : lanes)
        top = t > top ? t : top;
    for (; i < numFrames; ++i)
    {
        const auto m = std::fabs (x[i]);
        top = m > top ? m : top;
    }
    return top;
}

// libebur128 filters with flush-to-zero on, which also spares us denormal stalls
// as the filters ring down into silence.
class FlushToZero
{
public:
    FlushToZero() noexcept
        : saved (_mm_getcsr())
    {
        _mm_setcsr (saved | _MM_FLUSH_ZERO_ON);
    }
    ~FlushToZero() { _mm_setcsr (saved); }
    FlushToZero (const FlushToZero&) = delete;
    FlushToZero& operator= (const FlushToZero&) = delete;

private:
    unsigned int saved;
};

void flushState (double (&)[4][2]) noexcept {}
#else
// The same operations one lane at a time, in the same order.
struct Lanes
{
    double v[2];
};
inline Lanes both (double x) noexcept { return { { x, x } }; }
inline Lanes load (const double* p) noexcept { return { { p[0], p[1] } }; }
inline void store (double* p, Lanes x) noexcept
{
    p[0] = x.v[0];
    p[1] = x.v[1];
}
inline Lanes frameOf (const float* first, const float* second) noexcept { return { { *first, *second } }; }
inline void framesOf (const float* first, const float* second, Lanes (&x)[4]) noexcept
{
    for (int i = 0; i < 4; ++i)
        x[i] = frameOf (first + i, second + i);
}
template <typename Op>
inline Lanes each (Lanes x, Lanes y, Op op) noexcept
{
    return { { op (x.v[0], y.v[0]), op (x.v[1], y.v[1]) } };
}
inline Lanes add (Lanes x, Lanes y) noexcept
{
    return each (x, y, [] (double p, double q) { return p + q; });
}
inline Lanes sub (Lanes x, Lanes y) noexcept
{
    return each (x, y, [] (double p, double q) { return p - q; });
}
inline Lanes mul (Lanes x, Lanes y) noexcept
{
    return each (x, y, [] (double p, double q) { return p * q; });
}

float peakOf (const float* x, int numFrames, float top) noexcept
{
    for (int i = 0; i < numFrames; ++i)
    {
        const auto m = std::fabs (x[i]);
        top = m > top ? m : top;
    }
    return top;
}

struct FlushToZero
{
    FlushToZero() noexcept {}
};

// Without an FTZ bit, libebur128 flushes the filter state by hand after each call.
void flushState (double (&v)[4][2]) noexcept
{
    for (auto& tap : v)
        for (auto& lane : tap)
            if (std::fabs (lane) < std::numeric_limits<double>::min())
                lane = 0.0;
}
#endif

struct Coefficients
{
    Lanes b0, b1, b2, b3, b4, a1, a2, a3, a4;
};

// One sample of the K-weighting as one 4th-order direct-form II section in
// double, as libebur128 runs it: v1 to v4 newest first, the new state returned
// and the square of the output added to `sum`. The older terms go first so that
// only one multiply and one subtract wait on the previous sample; libebur128
// subtracts the newest first, which rounds differently in the last bits only.
inline Lanes weighOne (const Coefficients& k, Lanes x, Lanes v1, Lanes v2, Lanes v3, Lanes v4, Lanes& sum) noexcept
{
    const Lanes v0 = sub (sub (sub (sub (x, mul (k.a4, v4)), mul (k.a3, v3)), mul (k.a2, v2)), mul (k.a1, v1));
    const Lanes y =
        add (add (add (add (mul (k.b0, v0), mul (k.b1, v1)), mul (k.b2, v2)), mul (k.b3, v3)), mul (k.b4, v4));
    sum = add (sum, mul (y, y));
    return v0;
}

// Adds the squares of a pair's K-weighted frames to `energy`.
void weigh (const Coefficients& k, double (&v)[4][2], double (&energy)[2], const float* first, const float* second,
            int numFrames) noexcept
{
    Lanes s0 = load (v[0]), s1 = load (v[1]), s2 = load (v[2]), s3 = load (v[3]);
    Lanes sum = load (energy);
    int i = 0;
    // Four at a time, each new state taking the oldest's place, so nothing is moved.
    for (; i + 4 <= numFrames; i += 4)
    {
        Lanes x[4];
        framesOf (first + i, second + i, x);
        s3 = weighOne (k, x[0], s0, s1, s2, s3, sum);
        s2 = weighOne (k, x[1], s3, s0, s1, s2, sum);
        s1 = weighOne (k, x[2], s2, s3, s0, s1, sum);
        s0 = weighOne (k, x[3], s1, s2, s3, s0, sum);
    }
    for (; i < numFrames; ++i)
    {
        const auto v0 = weighOne (k, frameOf (first + i, second + i), s0, s1, s2, s3, sum);
        s3 = s2;
        s2 = s1;
        s1 = s0;
        s0 = v0;
    }
    store (v[0], s0);
    store (v[1], s1);
    store (v[2], s2);
    store (v[3], s3);
    store (energy, sum);
    flushState (v);
}

// Sum of a run of steps, oldest first.
double sumOf (const std::vector<double>& sums, size_t from, size_t count)
{
    double total = 0.0;
    for (size_t i = from; i < from + count; ++i)
        total += sums[i];
    return total;
}
} // namespace

GatedLoudness::GatedLoudness (double sampleRate, int channels, double expectedSeconds)
{
    if (! (sampleRate >= 16.0 && sampleRate <= 2822400.0) || sampleRate != std::floor (sampleRate))
        throw std::invalid_argument ("GatedLoudness: the rate must be a whole number of hertz from 16 to 2822400");
    if (channels < 1 || channels > 64)
        throw std::invalid_argument ("GatedLoudness: 1 to 64 channels");
    if (! (expectedSeconds >= 0.0))
        throw std::invalid_argument ("GatedLoudness: a negative expected duration");

    const auto rate = static_cast<unsigned long> (sampleRate);
    numChannels = channels;
    stepLength = static_cast<int> ((rate + 5) / 10);

    // libebur128's design for any rate: the high-shelf pre-filter and the RLB
    // high-pass from their analogue prototypes, multiplied into one section.
    {
        double f0 = 1681.974450955533;
        const double G = 3.999843853973347;
        double Q = 0.7071752369554196;
        double K = std::tan (pi * f0 / static_cast<double> (rate));
        const double Vh = std::pow (10.0, G / 20.0);
        const double Vb = std::pow (Vh, 0.4996667741545416);

        double pb[3] = { 0.0, 0.0, 0.0 };
        double pa[3] = { 1.0, 0.0, 0.0 };
        const double rb[3] = { 1.0, -2.0, 1.0 };
        double ra[3] = { 1.0, 0.0, 0.0 };

        const double a0 = 1.0 + K / Q + K * K;
        pb[0] = (Vh + Vb * K / Q + K * K) / a0;
        pb[1] = 2.0 * (K * K - Vh) / a0;
        pb[2] = (Vh - Vb * K / Q + K * K) / a0;
        pa[1] = 2.0 * (K * K - 1.0) / a0;
        pa[2] = (1.0 - K / Q + K * K) / a0;

        f0 = 38.13547087602444;
        Q = 0.5003270373238773;
        K = std::tan (pi * f0 / static_cast<double> (rate));
        ra[1] = 2.0 * (K * K - 1.0) / (1.0 + K / Q + K * K);
        ra[2] = (1.0 - K / Q + K * K) / (1.0 + K / Q + K * K);

        b[0] = pb[0] * rb[0];
        b[1] = pb[0] * rb[1] + pb[1] * rb[0];
        b[2] = pb[0] * rb[2] + pb[1] * rb[1] + pb[2] * rb[0];
        b[3] = pb[1] * rb[2] + pb[2] * rb[1];
        b[4] = pb[2] * rb[2];

        a[0] = pa[0] * ra[0];
        a[1] = pa[0] * ra[1] + pa[1] * ra[0];
        a[2] = pa[0] * ra[2] + pa[1] * ra[1] + pa[2] * ra[0];
        a[3] = pa[1] * ra[2] + pa[2] * ra[1];
        a[4] = pa[2] * ra[2];
    }

    weights.resize (static_cast<size_t> (channels));
    std::vector<int> measured;
    for (int ch = 0; ch < channels; ++ch)
    {
        weights[static_cast<size_t> (ch)] = weightOf (ch, channels);
        if (weights[static_cast<size_t> (ch)] > 0.0)
            measured.push_back (ch);
    }
    for (size_t i = 0; i < measured.size(); i += 2)
    {
        Pair p;
        p.first = measured[i];
        p.alone = i + 1 == measured.size();
        p.second = p.alone ? p.first : measured[i + 1];
        pairs.push_back (p);
    }
    peaks.assign (static_cast<size_t> (channels), 0.0f);

    // Past a day the list grows instead: a day is 7 MB of steps.
    const auto reservedSeconds = std::min (expectedSeconds, 86400.0);
    stepSums.reserve (static_cast<size_t> (std::ceil (reservedSeconds * sampleRate / stepLength)) + 1);
}

void GatedLoudness::reset() noexcept
{
    for (auto& p : pairs)
        p = Pair { p.first, p.second, p.alone, {}, {} };
    std::fill (peaks.begin(), peaks.end(), 0.0f);
    stepSums.clear();
    stepFilled = 0;
}

void GatedLoudness::process (const float* const* channelData, int numFrames) noexcept
{
    if (numFrames <= 0)
        return;

    const Coefficients k { both (b[0]), both (b[1]), both (b[2]), both (b[3]), both (b[4]),
                           both (a[1]), both (a[2]), both (a[3]), both (a[4]) };
    const FlushToZero ftz;
    int done = 0;
    while (done < numFrames)
    {
        const auto count = std::min (numFrames - done, stepLength - stepFilled);
        // A step at a time, so the filters read what the peak pass left in the cache.
        for (size_t ch = 0; ch < peaks.size(); ++ch)
            peaks[ch] = peakOf (channelData[ch] + done, count, peaks[ch]);
        for (auto& p : pairs)
            weigh (k, p.v, p.energy, channelData[p.first] + done, channelData[p.second] + done, count);
        done += count;
        stepFilled += count;
        if (stepFilled == stepLength)
            finishStep();
    }
}

void GatedLoudness::finishStep()
{
    // Channel by channel in order, weighted, as libebur128 adds them.
    double sum = 0.0;
    for (auto& p : pairs)
    {
        sum += p.energy[0] * weights[static_cast<size_t> (p.first)];
        if (! p.alone)
            sum += p.energy[1] * weights[static_cast<size_t> (p.second)];
        p.energy[0] = p.energy[1] = 0.0;
    }
    // Allocates only once the reservation is outrun, and then doubles: rarely.
    stepSums.push_back (sum);
    stepFilled = 0;
}

double GatedLoudness::integratedLufs() const { return gated (stepSums, static_cast<double> (stepLength * blockSteps)); }

double GatedLoudness::integratedLufs (const std::vector<double>& stepEnergies)
{
    return gated (stepEnergies, static_cast<double> (blockSteps));
}

double GatedLoudness::gated (const std::vector<double>& sums, double blockDivisor)
{
    // A block is complete with its fourth step; a partial one at the end is not counted.
    const auto blocks = sums.size() < blockSteps ? size_t { 0 } : sums.size() - blockSteps + 1;
    const auto blockEnergy = [&] (size_t i) { return sumOf (sums, i, blockSteps) / blockDivisor; };

    double sum = 0.0;
    size_t count = 0;
    for (size_t i = 0; i < blocks; ++i)
    {
        const auto e = blockEnergy (i);
        if (e >= absoluteGate)
        {
            sum += e;
            ++count;
        }
    }
    if (count == 0)
        return -std::numeric_limits<double>::infinity();

    auto relativeGate = sum / static_cast<double> (count);
    relativeGate *= relativeGateFactor;
    sum = 0.0;
    count = 0;
    for (size_t i = 0; i < blocks; ++i)
    {
        const auto e = blockEnergy (i);
        if (e >= absoluteGate && e >= relativeGate)
        {
            sum += e;
            ++count;
        }
    }
    if (count == 0)
        return -std::numeric_limits<double>::infinity();
    return toLufs (sum / static_cast<double> (count));
}

double GatedLoudness::loudnessRangeLu() const
{
    // libebur128's windows end at 3 s, 4 s, 5 s...: the third second's step and every tenth after it.
    const auto windowFrames = static_cast<double> (stepLength * windowSteps);
    std::vector<double> windows;
    for (size_t end = windowSteps; end <= stepSums.size(); end += windowHopSteps)
    {
        const auto e = sumOf (stepSums, end - windowSteps, windowSteps) / windowFrames;
        if (e >= absoluteGate)
            windows.push_back (e);
    }
    if (windows.empty())
        return 0.0;

    // Sorted before summing, as libebur128 sums them.
    std::sort (windows.begin(), windows.end());
    double power = 0.0;
    for (const auto e : windows)
        power += e;
    power /= static_cast<double> (windows.size());
    const auto gate = rangeGateFactor * power;

    const auto first = std::lower_bound (windows.begin(), windows.end(), gate);
    const auto kept = static_cast<size_t> (windows.end() - first);
    if (kept == 0)
        return 0.0;
    const auto high = first[static_cast<std::ptrdiff_t> (static_cast<double> (kept - 1) * 0.95 + 0.5)];
    const auto low = first[static_cast<std::ptrdiff_t> (static_cast<double> (kept - 1) * 0.1 + 0.5)];
    return toLufs (high) - toLufs (low);
}

double GatedLoudness::samplePeak() const noexcept
{
    float top = 0.0f;
    for (const auto peak : peaks)
        top = std::max (top, peak);
    return top;
}

double GatedLoudness::samplePeak (int channel) const
{
    if (channel < 0 || channel >= numChannels)
        throw std::out_of_range ("GatedLoudness: no such channel");
    return peaks[static_cast<size_t> (channel)];
}

double GatedLoudness::stepEnergy (int i) const
{
    if (i < 0 || i >= steps())
        throw std::out_of_range ("GatedLoudness: no such step");
    return stepSums[static_cast<size_t> (i)] / static_cast<double> (stepLength);
}

double GatedLoudness::toLufs (double meanEnergy)
{
    if (meanEnergy <= 0.0)
        return -std::numeric_limits<double>::infinity();
    return 10 * (std::log (meanEnergy) / std::log (10.0)) - 0.691;
}

} // namespace zor::host
