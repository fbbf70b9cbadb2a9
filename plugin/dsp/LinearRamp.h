#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace zor
{
// A value that moves to each new target in a fixed number of equal steps, one
// per sample. Its arithmetic is that of JUCE's linear SmoothedValue, step for
// step, so that the make-up gain it drives reads the same as it always has: the
// step is set once per target, added on every sample, and the last sample takes
// the target itself rather than the sum.
class LinearRamp
{
public:
    explicit LinearRamp (float initial = 0.0f) noexcept
        : current (initial)
        , target (initial)
    {
    }

    // Ramps last floor (seconds * sampleRate) samples from now on; any ramp in
    // progress ends on its target at once.
    void reset (double sampleRate, double seconds) noexcept
    {
        reset (static_cast<int> (std::floor (seconds * sampleRate)));
    }

    void reset (int numSteps) noexcept
    {
        stepsToTarget = numSteps;
        current = target;
        countdown = 0;
    }

    // A target within rounding of the present one is ignored, so that a value
    // recomputed every block does not restart the ramp it is already on.
    void setTargetValue (float newTarget) noexcept
    {
        if (approximatelyEqual (newTarget, target))
            return;

        target = newTarget;
        if (stepsToTarget <= 0)
        {
            current = newTarget;
            countdown = 0;
            return;
        }
        countdown = stepsToTarget;
        step = (target - current) / static_cast<float> (countdown);
    }

    float getNextValue() noexcept
    {
        if (countdown <= 0)
            return target;

        --countdown;
        current = countdown > 0 ? current + step : target;
        return current;
    }

    bool isRamping() const noexcept { return countdown > 0; }
    float currentValue() const noexcept { return current; }
    float targetValue() const noexcept { return target; }

    // Within the larger magnitude's epsilon, or a smallest normal float, of each
    // other; values that are not finite only when identical.
    static bool approximatelyEqual (float a, float b) noexcept
    {
        if (! (std::isfinite (a) && std::isfinite (b)))
            return a == b;

        const auto difference = std::abs (a - b);
        return difference <= std::numeric_limits<float>::min()
            || difference <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
    }

private:
    float current, target;
    float step = 0.0f;
    int countdown = 0;
    int stepsToTarget = 0;
};
} // namespace zor
