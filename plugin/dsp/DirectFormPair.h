#pragma once

#include "Biquad.h"
#include "BiquadPair.h"

namespace zor
{
// Two channels through one second-order design in direct form I: the output
// waits on a single multiply and subtraction of the previous output, the rest
// of the sum is formed meanwhile, so a cascade runs at the pace of the
// arithmetic rather than of the recurrence. Same transfer function as Biquad;
// the double state differs from its by roundings, far below the float samples.
struct DirectFormPair
{
    using Doubles = BiquadPair::Doubles;

    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    Doubles x1 {}, x2 {}, y1 {}, y2 {};

    void setCoefficients (const Biquad& source) noexcept
    {
        b0 = source.b0, b1 = source.b1, b2 = source.b2, a1 = source.a1, a2 = source.a2;
    }

    Doubles process (Doubles x) noexcept
    {
        const auto rest = ((b0 * x + b1 * x1) + b2 * x2) - a2 * y2;
        const auto y = rest - a1 * y1;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        return y;
    }

    void reset() noexcept { x1 = x2 = y1 = y2 = Doubles {}; }
};
} // namespace zor
