#include "LinearRamp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using zor::LinearRamp;

// A script of calls and the exact values getNextValue() must give: the make-up
// gain's samples depend on every rounding here.
struct Call
{
    enum Kind
    {
        target,
        next
    } kind;
    float value; // the new target, or the value expected next
};

Call target (float v) { return { Call::target, v }; }
Call next (float v) { return { Call::next, v }; }

TEST (LinearRamp, StepsExactlyAsScripted)
{
    struct Case
    {
        const char* what;
        double sampleRate, seconds;
        float initial;
        std::vector<Call> calls;
    };
    const auto justAboveOne = std::nextafter (1.0f, 2.0f);
    const auto twoAboveOne = std::nextafter (justAboveOne, 2.0f);
    const Case cases[] = {
        // 3.9 samples are 3 steps. The sum of three steps falls short of 0.7;
        // the last step lands on the target itself, and the ramp stays there.
        { "ends on its target",
          1000.0,
          0.0039,
          0.1f,
          { target (0.7f), next (0x1.333332p-2f), next (0x1.fffffep-2f), next (0.7f), next (0.7f) } },
        // A new target halfway takes the full number of steps from where the
        // ramp stands.
        { "retargeted mid-ramp",
          1000.0,
          0.004,
          0.0f,
          { target (1.0f), next (0.25f), next (0.5f), target (0.0f), next (0.375f), next (0.25f), next (0.125f),
            next (0.0f), next (0.0f) } },
        // One epsilon off is the same target, and does not restart the ramp;
        // two are a new one.
        { "a target within rounding ignored",
          1000.0,
          0.004,
          0.0f,
          { target (1.0f), next (0.25f), target (justAboveOne), next (0.5f), next (0.75f), next (1.0f),
            target (twoAboveOne), next (1.0f), next (1.0f), next (1.0f), next (twoAboveOne) } },
        // Below the smallest normal float, 0 and a subnormal are the same.
        { "a subnormal from zero ignored", 1000.0, 0.004, 0.0f, { target (1.0e-40f), next (0.0f) } },
        { "no steps jumps", 1000.0, 0.0009, 1.0f, { target (0.5f), next (0.5f), next (0.5f) } },
        { "starts on its initial value", 48000.0, 0.05, 1.0f, { next (1.0f), next (1.0f) } },
    };
    for (const auto& c : cases)
    {
        LinearRamp ramp (c.initial);
        ramp.reset (c.sampleRate, c.seconds);
        size_t k = 0;
        for (const auto& call : c.calls)
        {
            if (call.kind == Call::target)
                ramp.setTargetValue (call.value);
            else
                EXPECT_EQ (ramp.getNextValue(), call.value) << c.what << ", call " << k;
            ++k;
        }
    }
}

TEST (LinearRamp, ResetEndsARampOnItsTarget)
{
    LinearRamp ramp (0.0f);
    ramp.reset (1000.0, 0.004);
    ramp.setTargetValue (1.0f);
    EXPECT_EQ (ramp.getNextValue(), 0.25f);

    ramp.reset (1000.0, 0.002); // a new rate: the ramp in progress is done
    EXPECT_FALSE (ramp.isRamping());
    EXPECT_EQ (ramp.currentValue(), 1.0f);
    EXPECT_EQ (ramp.getNextValue(), 1.0f);

    ramp.setTargetValue (0.0f); // and the new length holds from now on
    EXPECT_EQ (ramp.getNextValue(), 0.5f);
    EXPECT_EQ (ramp.getNextValue(), 0.0f);
    EXPECT_FALSE (ramp.isRamping());
}

TEST (LinearRamp, AtTheProductsLengthEveryRateTakesWholeSamples)
{
    // floor, not round: 0.05 s is 2205 samples at 44.1 kHz and 2400 at 48 kHz.
    for (const auto& [rate, steps] : { std::pair { 44100.0, 2205 }, { 48000.0, 2400 }, { 22050.5, 1102 } })
    {
        LinearRamp ramp (0.0f);
        ramp.reset (rate, 0.05);
        ramp.setTargetValue (1.0f);
        int taken = 0;
        while (ramp.isRamping())
        {
            ramp.getNextValue();
            ++taken;
        }
        EXPECT_EQ (taken, steps) << rate << " Hz";
        EXPECT_EQ (ramp.currentValue(), 1.0f);
    }
}
} // namespace
