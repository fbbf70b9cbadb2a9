#pragma once

#include <cmath>
#include <complex>

// Frequency responses of the Audio EQ Cookbook sections, written from the
// textbook (f0, gain in dB, Q) so that tests check the plug-in's filters
// against an independent statement of what they should do.
namespace zor::test
{
enum class Section
{
    lowPass,
    highPass,
    lowShelf,
    highShelf
};

inline std::complex<double> cookbookResponse (Section type, double f0, double gainDb, double q, double f, double fs)
{
    constexpr double pi = 3.14159265358979323846;
    const double A = std::pow (10.0, gainDb / 40.0);
    const double w0 = 2.0 * pi * f0 / fs, c = std::cos (w0), alpha = std::sin (w0) / (2.0 * q);
    const double s = 2.0 * std::sqrt (A) * alpha;

    double b[3] {}, a[3] {};
    switch (type)
    {
        case Section::lowPass:
            b[0] = (1 - c) / 2, b[1] = 1 - c, b[2] = (1 - c) / 2;
            a[0] = 1 + alpha, a[1] = -2 * c, a[2] = 1 - alpha;
            break;
        case Section::highPass:
            b[0] = (1 + c) / 2, b[1] = -(1 + c), b[2] = (1 + c) / 2;
            a[0] = 1 + alpha, a[1] = -2 * c, a[2] = 1 - alpha;
            break;
        case Section::lowShelf:
            b[0] = A * ((A + 1) - (A - 1) * c + s), b[1] = 2 * A * ((A - 1) - (A + 1) * c);
            b[2] = A * ((A + 1) - (A - 1) * c - s);
            a[0] = (A + 1) + (A - 1) * c + s, a[1] = -2 * ((A - 1) + (A + 1) * c), a[2] = (A + 1) + (A - 1) * c - s;
            break;
        case Section::highShelf:
            b[0] = A * ((A + 1) + (A - 1) * c + s), b[1] = -2 * A * ((A - 1) + (A + 1) * c);
            b[2] = A * ((A + 1) + (A - 1) * c - s);
            a[0] = (A + 1) - (A - 1) * c + s, a[1] = 2 * ((A - 1) - (A + 1) * c), a[2] = (A + 1) - (A - 1) * c - s;
            break;
    }
    const auto z = std::polar (1.0, -2.0 * pi * f / fs); // z^-1
    return (b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z);
}

// Power gain of the two K-weighting stages (1681.97 Hz shelf, +3.9999 dB; 38.135 Hz high-pass).
inline double kWeightingPower (double f, double fs)
{
    return std::norm (cookbookResponse (Section::highShelf, 1681.97, 3.9999, 0.7071, f, fs)
                      * cookbookResponse (Section::highPass, 38.135, 0.0, 0.5, f, fs));
}
} // namespace zor::test
