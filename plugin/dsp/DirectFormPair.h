#pragma once

#include "Biquad.h"
#include "BiquadPair.h"

namespace zor
{
// One second-order design for two channels side by side, in direct form I: the
// output waits on a single multiply and subtraction of the previous output, the
// rest of the sum is formed meanwhile, so a cascade runs at the pace of the
// arithmetic rather than of the recurrence. Same transfer function as Biquad;
// the results differ from its by roundings of the double state. The histories
// are the caller's, so that a cascade can share them between its stages.
struct DirectFormPair
{
    using Doubles = BiquadPair::Doubles;

    // Each coefficient in both lanes, so that no loop has to spread it out again.
    Doubles b0 { 1.0, 1.0 }, b1 {}, b2 {}, a1 {}, a2 {};

    void setCoefficients (const Biquad& source) noexcept
    {
        b0 = Doubles { source.b0, source.b0 }, b1 = Doubles { source.b1, source.b1 };
        b2 = Doubles { source.b2, source.b2 }, a1 = Doubles { source.a1, source.a1 };
        a2 = Doubles { source.a2, source.a2 };
    }

    // The output for input x, given the last two inputs and outputs.
    Doubles output (Doubles x, Doubles xm1, Doubles xm2, Doubles ym1, Doubles ym2) const noexcept
    {
        const auto rest = ((b0 * x + b1 * xm1) + b2 * xm2) - a2 * ym2;
        return rest - a1 * ym1;
    }
};
} // namespace zor
