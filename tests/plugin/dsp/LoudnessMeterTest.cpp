/*
 * Tests of zor::LoudnessMeter's short-term reading: sines are pushed one frame at a time through
 * feedSine, then shortTermLufs() is checked against a K-weighting power curve from the test
 * support code, against the -100 floor for silence or no preparation, and for how the 3 s window
 * fills, rolls and resets. Each test prepares a meter with a rate and channel count before
 * pushing; one also reads a meter that was never prepared.
 */
#include "LoudnessMeter.h"
#include "support/CookbookResponse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

// Feeds `seconds` of a sine on the chosen channels (the others silent).
void feedSine (zor::LoudnessMeter& meter, double fs, double seconds, double freq, float amplitude, bool left,
               bool right, size_t channels = 2)
{
    // The count truncates, so 4.0 s at 44100 Hz is 176400 frames.
    const auto n = static_cast<size_t> (seconds * fs);
    for (size_t i = 0; i < n; ++i)
    {
        const auto s = amplitude * static_cast<float> (std::sin (2.0 * pi * freq * static_cast<double> (i) / fs));
        const float l = left ? s : 0.0f, r = right ? s : 0.0f;
        // The frame always holds two pointers; `channels` is passed with it as the count.
        const float* frame[] = { &l, &r };
        meter.push (frame, channels);
    }
}

TEST (LoudnessMeter, FullScaleSineMatchesTheWeightingCurveAtEveryRate)
{
    struct Case
    {
        double fs;
        bool bothChannels;
        double documented; // NaN where no figure is published
    };
    // NaN marks rates checked only against the computed curve.
    const auto none = std::nan ("");
    const Case cases[] = {
        { 48000.0, false, -3.27 }, { 48000.0, true, -0.26 }, { 44100.0, false, none },
        { 44100.0, true, none },   { 96000.0, false, none }, { 96000.0, true, none },
    };

    for (const auto& c : cases)
    {
        zor::LoudnessMeter meter;
        meter.prepare (c.fs, 2);
        // 4 s: the filters settle in the first second, which then leaves the 3 s window.
        feedSine (meter, c.fs, 4.0, 997.0, 1.0f, true, c.bothChannels);

        const double channels = c.bothChannels ? 2.0 : 1.0;
        // A unit sine's mean square is 0.5, scaled by the weighting's power at 997 Hz and summed
        // over the fed channels; with a power of 1 and one channel this gives -0.691 - 3.010 =
        // -3.701.
        const double expected = -0.691 + 10.0 * std::log10 (channels * 0.5 * zor::test::kWeightingPower (997.0, c.fs));
        const double reading = meter.shortTermLufs();
        EXPECT_NEAR (reading, expected, 0.005) << c.fs << " Hz, both " << c.bothChannels;
        if (! std::isnan (c.documented))
        {
            EXPECT_NEAR (reading, c.documented, 0.005) << c.fs << " Hz, both " << c.bothChannels;
        }
    }
}

TEST (LoudnessMeter, SilenceAndNoInputReadMinus100)
{
    zor::LoudnessMeter meter;
    meter.prepare (48000.0, 2);
    // With nothing pushed yet, the reading is already the -100 floor.
    EXPECT_EQ (meter.shortTermLufs(), -100.0f);
    feedSine (meter, 48000.0, 1.0, 997.0, 0.0f, true, true);
    EXPECT_EQ (meter.shortTermLufs(), -100.0f);

    zor::LoudnessMeter unprepared;
    EXPECT_EQ (unprepared.shortTermLufs(), -100.0f);
}

TEST (LoudnessMeter, MonoMeterIgnoresTheSecondPointer)
{
    zor::LoudnessMeter mono, reference;
    mono.prepare (48000.0, 1);
    reference.prepare (48000.0, 1);
    feedSine (mono, 48000.0, 2.0, 997.0, 0.5f, true, true, 2);
    feedSine (reference, 48000.0, 2.0, 997.0, 0.5f, true, false, 1);
    // The two meters match exactly only if the mono meter, handed two channels, reads just the
    // first.
    EXPECT_EQ (mono.shortTermLufs(), reference.shortTermLufs());
}

TEST (LoudnessMeter, WindowCoversWhatWasPushedThenRollsAfterThreeSeconds)
{
    const double fs = 48000.0;
    zor::LoudnessMeter meter;
    meter.prepare (fs, 2);
    feedSine (meter, fs, 1.0, 997.0, 0.5f, true, true);
    const double oneSecond = meter.shortTermLufs();

    // 2 s of silence: the loud second is now a third of the window.
    feedSine (meter, fs, 2.0, 997.0, 0.0f, true, true);
    // The loud second's energy is spread over 3 s, so the reading falls by 10·log10(3), about 4.77
    // dB.
    EXPECT_NEAR (meter.shortTermLufs(), oneSecond - 10.0 * std::log10 (3.0), 0.01);

    // Once the loud second and the filters' ring-out have left the window, nothing is left.
    feedSine (meter, fs, 1.5, 997.0, 0.0f, true, true);
    EXPECT_EQ (meter.shortTermLufs(), -100.0f);
}

TEST (LoudnessMeter, ResetClearsTheMeasurementButKeepsTheDesign)
{
    const double fs = 44100.0;
    zor::LoudnessMeter used, fresh;
    used.prepare (fs, 2);
    fresh.prepare (fs, 2);
    // A loud 5 kHz tone fills the state; after reset the exact match with a fresh meter shows none
    // of it is left and the 44.1 kHz design still holds.
    feedSine (used, fs, 2.0, 5000.0, 1.0f, true, true);
    used.reset();
    EXPECT_EQ (used.shortTermLufs(), -100.0f);

    feedSine (used, fs, 1.0, 440.0, 0.25f, true, false);
    feedSine (fresh, fs, 1.0, 440.0, 0.25f, true, false);
    EXPECT_EQ (used.shortTermLufs(), fresh.shortTermLufs());
}
} // namespace
