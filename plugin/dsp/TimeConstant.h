#pragma once

#include <cmath>

namespace zor
{
// One-pole coefficient e^(−1/(T·fs)) for a time T in seconds. The product stays
// double so that long times at high rates keep their precision up to the single
// float exp.
inline float onePoleCoefficient (double seconds, double sampleRate) noexcept
{
    return std::exp (-1.0f / static_cast<float> (seconds * sampleRate));
}
} // namespace zor
