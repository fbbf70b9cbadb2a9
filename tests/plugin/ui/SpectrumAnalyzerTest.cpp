/*
 * Tests SpectrumAnalyzer, fed by an AnalysisTap. Each test stops the view's timer and calls
 * takeLook by hand, so every tick is counted exactly. The cases cover settled levels, easing
 * toward a target, the decibel-to-level map and the plot geometry for the editor's 764 x 210 view.
 */
#include "ui/SpectrumAnalyzer.h"
#include "support/EditorSupport.h"
#include "support/ProcessorFixture.h"

#include <cmath>

namespace
{
using namespace zor::test;
using zor::ui::SpectrumAnalyzer;

constexpr float pi = juce::MathConstants<float>::pi;

// A full-scale sine centred on bin 43 of a 2048-point frame at 48 kHz.
void pushSine (zor::AnalysisTap& tap, float amplitude, int samples = 4096)
{
    // Exactly 43 cycles per 2048 samples, so all the energy falls in one bin. At 48 kHz that bin
    // is 43 x 48000 / 2048 = 1007.8 Hz. The default 4096 samples fill two frames.
    const auto omega = 2.0 * juce::MathConstants<double>::pi * 43.0 / 2048.0;
    for (int n = 0; n < samples; ++n)
        tap.push (amplitude * static_cast<float> (std::sin (omega * n)));
}

TEST (SpectrumAnalyzer, LevelsSettleWhereTheDecibelsSay)
{
    struct Case
    {
        const char* what;
        float binDb; // level of the bin: a sine of amplitude A gives a bin at A / 2
        float expected;
    };
    // Levels map linearly from -90 dB to 0 dB. For example, -6.02 dB gives (90 - 6.02) / 90 =
    // 0.933, and -45 gives 0.5.
    const Case cases[] = {
        { "full scale", -6.0206f, 0.933f },
        { "-45 dB", -45.0f, 0.5f },
        { "-90 dB", -90.0f, 0.0f },
        { "silence", -1000.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        zor::AnalysisTap tap;
        SpectrumAnalyzer view (tap);
        view.stopTimer();
        // The -1000 floor makes the silence case push exact zeros rather than a tiny sine.
        pushSine (tap, 2.0f * juce::Decibels::decibelsToGain (c.binDb, -1000.0f));
        // Forty ticks is far more than the eleven needed to come within 1 % of the target (see the
        // next test).
        for (int tick = 0; tick < 40; ++tick)
            view.takeLook();
        EXPECT_NEAR (view.getLevel (43), c.expected, 0.002) << c.what;
        EXPECT_LE (view.getLevel (100), c.expected * 0.1f) << c.what << ": far from the tone";
    }
}

TEST (SpectrumAnalyzer, EasesAThirdOfTheWayPerTick)
{
    zor::AnalysisTap tap;
    SpectrumAnalyzer view (tap);
    view.stopTimer();
    pushSine (tap, 1.0f);
    view.takeLook();
    // A unit sine's bin is half of the 2048 that means 0 dB, so 1024 is its settled target.
    const auto target = SpectrumAnalyzer::targetLevel (1024.0f);
    EXPECT_NEAR (view.getLevel (43), 0.35f * target, 1e-3) << "one tick after the onset";

    // Each tick closes 35 % of the gap, so after k ticks the level is target x (1 - 0.65^k).
    // 0.65^10 = 0.0135 is still above 1 %, but 0.65^11 = 0.0088 is below it, giving 11 ticks.
    int ticks = 1;
    while (target - view.getLevel (43) > 0.01f * target && ticks < 100)
    {
        view.takeLook();
        ++ticks;
    }
    EXPECT_EQ (ticks, 11) << "ticks to come within 1 % of the target";

    // 2048 zeros fill a whole frame with silence. The target drops to 0, so one tick keeps 65 % of
    // the previous level.
    for (int n = 0; n < 2048; ++n)
        tap.push (0.0f);
    const auto before = view.getLevel (43);
    view.takeLook();
    EXPECT_NEAR (view.getLevel (43), 0.65f * before, 1e-4) << "one tick into silence";
}

// 3.1623e-5 is -90 dB and 5.6234e-3 is -45 dB. 4096 (+6 dB) clamps to 1, 1e-7 clamps to 0, and a
// magnitude of exactly 0 must give 0 rather than a log of zero.
TEST (SpectrumAnalyzer, TargetLevelIsALinearMapOfMinusNinetyToZeroDecibels)
{
    struct Case
    {
        float magnitude, expected;
    };
    // The unscaled transform's magnitude: 2048 is 0 dB.
    const Case cases[] = {
        { 0.0f, 0.0f },    { 2048.0f * 3.1623e-5f, 0.0f }, { 2048.0f * 5.6234e-3f, 0.5f }, { 2048.0f, 1.0f },
        { 4096.0f, 1.0f }, { 2048.0f * 1e-7f, 0.0f }
    };
    for (const auto& c : cases)
        EXPECT_NEAR (SpectrumAnalyzer::targetLevel (c.magnitude), c.expected, 1e-4) << "magnitude " << c.magnitude;
}

TEST (SpectrumAnalyzer, PlotGeometryForTheEditorsView)
{
    constexpr float w = 764.0f, h = 210.0f;
    // Grid lines sit at quarters of the height, truncated: 52.5, 105 and 157.5 become 52, 105 and
    // 157.
    const int grid[] = { 52, 105, 157 };
    for (int k = 1; k <= 3; ++k)
        EXPECT_EQ (SpectrumAnalyzer::gridLineY (k, h), grid[k - 1]) << "line " << k;

    // Fractions of the 748-pixel plot: 23.4 Hz, 1 kHz, 2 kHz, 20 kHz on a three-decade axis.
    const auto fraction = [] (int bin) { return (SpectrumAnalyzer::binX (bin, w) - 8.0f) / 748.0f; };
    EXPECT_NEAR (fraction (1), 0.023, 0.0005) << "bin 1";
    EXPECT_NEAR (fraction (43), std::log10 (1007.8125 / 20.0) / 3.0, 1e-4) << "bin 43";
    EXPECT_NEAR (fraction (86) - fraction (43), std::log10 (2.0) / 3.0, 1e-4) << "an octave";
    EXPECT_LT (SpectrumAnalyzer::binX (853, w), 756.0f) << "19 992 Hz";
    // Bins above 20 kHz clamp to the right edge, and DC clamps to the left edge instead of going
    // to minus infinity.
    for (const auto bin : { 854, 900, 1023 })
        EXPECT_EQ (SpectrumAnalyzer::binX (bin, w), 756.0f) << "bin " << bin;
    EXPECT_EQ (SpectrumAnalyzer::binX (0, w), 8.0f) << "DC sits at 20 Hz";

    // Levels also keep 8-pixel margins: 0 sits at h - 8 = 202, 1 at 8, and 0.5 halfway, at 105.
    EXPECT_FLOAT_EQ (SpectrumAnalyzer::levelY (0.0f, h), 202.0f);
    EXPECT_FLOAT_EQ (SpectrumAnalyzer::levelY (1.0f, h), 8.0f);
    EXPECT_FLOAT_EQ (SpectrumAnalyzer::levelY (0.5f, h), 105.0f);
}
} // namespace
