#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace zor::test
{
// A reading of true peak far finer than any meter's: 16 points per sample from
// a 1024-tap Kaiser-windowed sinc (flat within 0.01 dB to 0.45 of the rate), in
// double. Slow and plain on purpose: it shares no code, no filter and no blind
// spot with the 4x interpolation the plug-in and the host's meter use.
class FineTruePeak
{
public:
    static constexpr int factor = 16;
    static constexpr int tapsPerPoint = 64;

    FineTruePeak()
    {
        constexpr double pi = 3.14159265358979323846;
        constexpr int taps = factor * tapsPerPoint + 1; // odd: a tap on every point
        constexpr double beta = 10.0;
        const auto besselI0 = [] (double x)
        {
            double sum = 1.0, term = 1.0;
            for (int k = 1; k < 50; ++k)
            {
                term *= (x / (2.0 * k)) * (x / (2.0 * k));
                sum += term;
            }
            return sum;
        };
        coefficients.resize (taps);
        for (int j = 0; j < taps; ++j)
        {
            const double m = j - (taps - 1) / 2.0;
            const double t = m / factor;
            const double sinc = std::abs (t) < 1.0e-12 ? 1.0 : std::sin (pi * t) / (pi * t);
            const double r = 2.0 * j / (taps - 1) - 1.0;
            coefficients[static_cast<size_t> (j)] = sinc * besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r)))
                / besselI0 (beta);
        }
    }

    // The largest magnitude over the signal and the points between its samples,
    // silence assumed on both sides.
    double read (const std::vector<float>& x) const
    {
        return read (x, -tapsPerPoint, static_cast<long> (x.size()) + tapsPerPoint);
    }

    // The same over the samples from `from` up to `to` and the points after each.
    double read (const std::vector<float>& x, long from, long to) const
    {
        const auto n = static_cast<long> (x.size());
        double peak = 0.0;
        for (long i = from; i < to; ++i)
            for (int p = 0; p < factor; ++p)
            {
                // The point p / factor after sample i.
                double sum = 0.0;
                for (int k = -tapsPerPoint / 2; k < tapsPerPoint / 2; ++k)
                {
                    const long at = i - k;
                    if (at < 0 || at >= n)
                        continue;
                    const long tap = static_cast<long> (k) * factor + p + static_cast<long> (coefficients.size() / 2);
                    sum += coefficients[static_cast<size_t> (tap)] * x[static_cast<size_t> (at)];
                }
                peak = std::max (peak, std::abs (sum));
            }
        return peak;
    }

    double read (const std::vector<std::vector<float>>& channels) const
    {
        double peak = 0.0;
        for (const auto& c : channels)
            peak = std::max (peak, read (c));
        return peak;
    }

private:
    std::vector<double> coefficients;
};
} // namespace zor::test
