#pragma once

#include <cmath>

namespace zor
{
// One second-order section, transposed direct form II. Coefficients and state
// are double so that low-frequency designs at high rates stay accurate; samples
// travel as float. The design functions take ω0 = 2π·f0/fs and the divisor 2Q of
// α = sin ω0 / 2Q as the callers' designs state them, and rewrite only the
// coefficients: the state carries over so a redesign never clicks.
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    float process (float input) noexcept
    {
        const auto x = static_cast<double> (input);
        const auto y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return static_cast<float> (y);
    }

    void reset() noexcept { z1 = z2 = 0.0; }

    void setLowPass (double w0, double twoQ) noexcept
    {
        const auto c = std::cos (w0), alpha = std::sin (w0) / twoQ;
        setNormalised ((1.0 - c) * 0.5, 1.0 - c, (1.0 - c) * 0.5, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
    }

    void setHighPass (double w0, double twoQ) noexcept
    {
        const auto c = std::cos (w0), alpha = std::sin (w0) / twoQ;
        setNormalised ((1.0 + c) * 0.5, -(1.0 + c), (1.0 + c) * 0.5, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
    }

    // A is the cookbook's 10^(gain dB / 40).
    void setLowShelf (double w0, double A, double twoQ) noexcept
    {
        const auto c = std::cos (w0), s = 2.0 * std::sqrt (A) * std::sin (w0) / twoQ;
        setNormalised (A * ((A + 1.0) - (A - 1.0) * c + s), 2.0 * A * ((A - 1.0) - (A + 1.0) * c),
                       A * ((A + 1.0) - (A - 1.0) * c - s), (A + 1.0) + (A - 1.0) * c + s,
                       -2.0 * ((A - 1.0) + (A + 1.0) * c), (A + 1.0) + (A - 1.0) * c - s);
    }

    void setHighShelf (double w0, double A, double twoQ) noexcept
    {
        const auto c = std::cos (w0), s = 2.0 * std::sqrt (A) * std::sin (w0) / twoQ;
        setNormalised (A * ((A + 1.0) + (A - 1.0) * c + s), -2.0 * A * ((A - 1.0) + (A + 1.0) * c),
                       A * ((A + 1.0) + (A - 1.0) * c - s), (A + 1.0) - (A - 1.0) * c + s,
                       2.0 * ((A - 1.0) - (A + 1.0) * c), (A + 1.0) - (A - 1.0) * c - s);
    }

private:
    void setNormalised (double nb0, double nb1, double nb2, double a0, double na1, double na2) noexcept
    {
        b0 = nb0 / a0;
        b1 = nb1 / a0;
        b2 = nb2 / a0;
        a1 = na1 / a0;
        a2 = na2 / a0;
    }
};
} // namespace zor
