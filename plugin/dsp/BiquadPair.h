#pragma once

#include "Biquad.h"

namespace zor
{
// Two channels through one design, side by side in one vector register, at the
// cost of one channel. The recurrence is Biquad's, with one sum regrouped so
// that only a multiply and a subtraction wait for each output: the previous
// state's term is added while the output is still being formed. That moves
// results by a rounding of the double state, far below the float samples.
struct BiquadPair
{
    using Doubles = double __attribute__ ((vector_size (16)));
    using Floats = float __attribute__ ((vector_size (8)));

    // Each coefficient in both lanes, so that no loop has to spread it out again.
    Doubles b0 { 1.0, 1.0 }, b1 {}, b2 {}, a1 {}, a2 {};
    Doubles z1 {}, z2 {};

    // The design of `source`; the state stays.
    void setCoefficients (const Biquad& source) noexcept
    {
        b0 = Doubles { source.b0, source.b0 }, b1 = Doubles { source.b1, source.b1 };
        b2 = Doubles { source.b2, source.b2 }, a1 = Doubles { source.a1, source.a1 };
        a2 = Doubles { source.a2, source.a2 };
    }

    Floats process (Floats input) noexcept
    {
        const auto x = __builtin_convertvector(input, Doubles);
        const auto y = b0 * x + z1;
        z1 = (b1 * x + z2) - a1 * y;
        z2 = b2 * x - a2 * y;
        return __builtin_convertvector(y, Floats);
    }

    void reset() noexcept { z1 = z2 = Doubles {}; }
};
} // namespace zor
