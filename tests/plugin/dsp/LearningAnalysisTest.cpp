/*
 * Checks that LearningAnalysis, fed 1.5 s of two sines in 512-sample blocks, reports gain and tilt
 * that match values worked out independently from textbook filter responses, clamped to the goal's
 * limits, and that reset discards what came before. TwoTones builds the programme and derives the
 * expected loudness and band balance. Each case first checks its own premise, whether the
 * unclamped value passes the limit, and only then compares.
 */
#include "LearningAnalysis.h"
#include "support/CookbookResponse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using zor::test::cookbookResponse;
using zor::test::Section;

constexpr double pi = 3.14159265358979323846;
constexpr double fs = 48000.0;

// 1.5 s of a low and a high sine on both channels, as a learn hears them.
struct TwoTones
{
    // Peak amplitudes of the two sines; every channel carries the same samples.
    float lowAmplitude, highAmplitude;
    static constexpr double lowHz = 100.0, highHz = 8000.0;

    std::vector<float> samples() const
    {
        // 1.5 s at 48 kHz gives 72000 samples.
        std::vector<float> x (static_cast<size_t> (1.5 * fs));
        for (size_t n = 0; n < x.size(); ++n)
            x[n] = lowAmplitude * static_cast<float> (std::sin (2.0 * pi * lowHz * static_cast<double> (n) / fs))
                + highAmplitude * static_cast<float> (std::sin (2.0 * pi * highHz * static_cast<double> (n) / fs));
        return x;
    }

    // From the textbook responses: BS.1770 loudness of `channels` such channels,
    // and the balance of the band filters' energies (low over high, in dB).
    double lufs (int channels) const
    {
        // A sine of amplitude a has mean power a²/2, scaled by the K-weighting power gain at its
        // frequency; tones at different frequencies add as powers.
        const auto power = [] (float a, double f) { return 0.5 * a * a * zor::test::kWeightingPower (f, fs); };
        // Identical channels multiply the power, so stereo reads 10·log10 2 ≈ 3.01 dB above mono.
        return -0.691 + 10.0 * std::log10 (channels * (power (lowAmplitude, lowHz) + power (highAmplitude, highHz)));
    }

    double balanceDb() const
    {
        // std::norm turns the complex response into a power gain; Q is 1/1.414 and the shelf gain
        // 0 dB.
        const auto band = [] (Section type, double f0, float a, double f)
        { return 0.5 * a * a * std::norm (cookbookResponse (type, f0, 0.0, 1.0 / 1.414, f, fs)); };
        const auto low =
            band (Section::lowPass, 300.0, lowAmplitude, lowHz) + band (Section::lowPass, 300.0, highAmplitude, highHz);
        const auto high = band (Section::highPass, 3000.0, lowAmplitude, lowHz)
            + band (Section::highPass, 3000.0, highAmplitude, highHz);
        // Positive when the 300 Hz low-pass band holds more energy than the 3 kHz high-pass band.
        return 10.0 * std::log10 (low / high);
    }
};

TEST (LearningAnalysis, GainAndTiltTowardTheGoalWithinTheLimits)
{
    struct Case
    {
        const char* name;
        TwoTones programme;
        int channels;
        zor::LearningAnalysis::Goal goal;
        bool gainAtLimit, tiltAtLimit;
    };
    const Case cases[] = {
        { "balanced stereo", { 0.1f, 0.1f }, 2, { -14.0f, 0.0f, 18.0f, 8.0f }, false, false },
        { "mono hears one channel", { 0.1f, 0.1f }, 1, { -14.0f, 0.0f, 18.0f, 8.0f }, false, false },
        { "bright, a bright tone", { 0.1f, 0.2f }, 2, { -9.0f, 3.0f, 18.0f, 8.0f }, false, false },
        { "quiet: gain held at its limit", { 0.001f, 0.001f }, 2, { -7.0f, 3.0f, 18.0f, 8.0f }, true, false },
        { "loud: gain held at its limit", { 0.6f, 0.4f }, 2, { -30.0f, 0.0f, 12.0f, 8.0f }, true, false },
        { "all low: tilt held at its limit", { 0.3f, 0.0001f }, 2, { -14.0f, 3.0f, 18.0f, 8.0f }, false, true },
    };
    for (const auto& c : cases)
    {
        zor::LearningAnalysis analysis;
        analysis.prepare (fs, static_cast<size_t> (c.channels));
        // Both tests call prepare and then reset before any audio is processed.
        analysis.reset();
        const auto x = c.programme.samples();
        // A learn's blocks, as the processor hands them over.
        for (size_t start = 0; start < x.size(); start += 512)
            analysis.process (x.data() + start, x.data() + start, static_cast<size_t> (c.channels),
                              std::min<size_t> (512, x.size() - start));

        const auto learned = analysis.learned (c.goal);
        // The gain that would move the measured loudness onto the target.
        const auto gain = c.goal.targetLufs - c.programme.lufs (c.channels);
        const auto tilt = c.goal.toneOffsetDb + c.programme.balanceDb();
        const auto clamp = [] (double v, float limit) { return std::clamp (v, -double (limit), double (limit)); };
        // If a case's levels stopped crossing or staying within the limit, the clamped comparison
        // below would no longer test what the case's name says.
        EXPECT_EQ (std::abs (gain) > c.goal.maxGainDb, c.gainAtLimit) << c.name << ": the case's premise";
        EXPECT_EQ (std::abs (tilt) > c.goal.maxTiltDb, c.tiltAtLimit) << c.name << ": the case's premise";
        // Gain is held to 0.05 dB and tilt to 0.1 dB.
        EXPECT_NEAR (learned.gainDb, clamp (gain, c.goal.maxGainDb), 0.05) << c.name << ", unclamped " << gain;
        EXPECT_NEAR (learned.tiltDb, clamp (tilt, c.goal.maxTiltDb), 0.1) << c.name << ", unclamped " << tilt;
    }
}

// A learn pressed again starts from nothing: what the first one heard is forgotten.
TEST (LearningAnalysis, ResetForgetsWhatWasHeard)
{
    const zor::LearningAnalysis::Goal goal { -14.0f, 0.0f, 18.0f, 8.0f };
    // The two programmes differ in level and in balance, so leftover state would shift both gain
    // and tilt.
    const auto loud = TwoTones { 0.5f, 0.5f }.samples(), quiet = TwoTones { 0.05f, 0.01f }.samples();

    zor::LearningAnalysis fresh, reused;
    fresh.prepare (fs, 2);
    reused.prepare (fs, 2);
    // Only the reused analysis hears the loud programme before its reset; the fresh one hears
    // nothing but the quiet programme.
    reused.process (loud.data(), loud.data(), 2, loud.size());
    reused.reset();
    fresh.reset();
    fresh.process (quiet.data(), quiet.data(), 2, quiet.size());
    reused.process (quiet.data(), quiet.data(), 2, quiet.size());
    EXPECT_NEAR (reused.learned (goal).gainDb, fresh.learned (goal).gainDb, 0.01);
    // The band filters run on, so only their first few samples differ.
    EXPECT_NEAR (reused.learned (goal).tiltDb, fresh.learned (goal).tiltDb, 0.01);
}
} // namespace
