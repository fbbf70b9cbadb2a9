#include "Compressor.h"
#include "Channels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
using zor::Compressor;
using zor::test::Channels;
using zor::test::noise;

constexpr double rate = 48000.0;

Compressor prepared (double fs, float intensity)
{
    Compressor comp;
    comp.prepare (fs);
    comp.configure (intensity);
    return comp;
}

double toDb (double gain) { return 20.0 * std::log10 (gain); }

TEST (Compressor, UnityRatioLeavesLoudAudioBitExact)
{
    // Intensity 0 gives ratio 1; an out-of-range negative one must not turn the
    // curve into an expander.
    for (const float intensity : { 0.0f, -0.25f })
    {
        auto comp = prepared (rate, intensity);
        const auto input = noise (2, 48000, 4.0f, 11); // peaks near +12 dBFS
        auto output = input;
        comp.process (output.get(), 2, output.length());

        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < input.length(); ++i)
                if (output.data[c][i] != input.data[c][i])
                    FAIL() << "intensity " << intensity << " channel " << c << " sample " << i << ": in "
                           << input.data[c][i] << " out " << output.data[c][i];
    }
}

TEST (Compressor, SteadyLevelSettlesOnTheStaticCurve)
{
    // Expected reductions worked out by hand from threshold −16 dBFS, ratio
    // 1 + 1.5·i and the 6 dB knee y = over − (1 − 1/r)(over + 3)²/12.
    struct Point
    {
        double levelDb;
        float polarity, intensity;
        double reductionDb;
        const char* how;
    };
    const Point points[] = {
        { 0.0, 1.0f, 1.0f, 9.6, "over 16, ratio 2.5: 16 - 16/2.5" },
        { 0.0, -1.0f, 1.0f, 9.6, "negative DC, same level" },
        { 0.0, 1.0f, 0.5f, 16.0 * 3.0 / 7.0, "over 16, ratio 1.75: 16 - 16/1.75" },
        { -6.0, 1.0f, 1.0f, 6.0, "over 10: 10 * 0.6" },
        { -13.0, 1.0f, 1.0f, 1.8, "top of the knee, over 3: 3 * 0.6" },
        { -13.5, 1.0f, 1.0f, 1.5125, "in the knee, over 2.5: 0.6 * 5.5^2 / 12 (the line would give 1.5)" },
        { -16.0, 1.0f, 1.0f, 0.45, "at the threshold: 0.6 * 3^2 / 12" },
        { -18.5, 1.0f, 1.0f, 0.0125, "in the knee, over -2.5: 0.6 * 0.5^2 / 12" },
        { -20.0, 1.0f, 1.0f, 0.0, "below the knee" },
        { 140.0, 1.0f, 1.0f, 93.6, "over 156, still under the 100 dB mute: 156 * 0.6" },
    };

    for (const auto& p : points)
    {
        auto comp = prepared (rate, p.intensity);
        const auto dc = p.polarity * static_cast<float> (std::pow (10.0, p.levelDb / 20.0));
        Channels ch (1, 48000, dc); // 50 attack time constants
        comp.process (ch.get(), 1, ch.length());

        const auto measured = -toDb (static_cast<double> (ch.data[0].back()) / dc);
        EXPECT_NEAR (measured, p.reductionDb, 1e-3)
            << p.how << " (level " << p.levelDb << " dBFS, intensity " << p.intensity << ")";
    }
}

TEST (Compressor, ReductionOfAHundredDecibelsMutes)
{
    // 1e8 is 160 dBFS: over 176 gives 105.6 dB once the envelope has risen.
    auto comp = prepared (rate, 1.0f);
    Channels ch (1, 4800, 1.0e8f);
    comp.process (ch.get(), 1, ch.length());

    // The first sample meets an envelope near 100 dBFS: reduced, not muted.
    EXPECT_GT (ch.data[0][0], 0.0f);
    for (size_t i = 960; i < ch.length(); ++i)
        ASSERT_EQ (ch.data[0][i], 0.0f) << "sample " << i;
}

TEST (Compressor, OneGainForAllChannelsFollowsTheLoudest)
{
    // A loud channel anywhere in the buffer must pull the quiet ones (−40 and
    // −34 dBFS, far below the knee) down by its own gain, sample for sample.
    for (size_t loud = 0; loud < 3; ++loud)
    {
        auto comp = prepared (rate, 1.0f);
        Channels ch (3, 24000);
        const float quiet[] = { 0.01f, -0.02f };
        for (size_t c = 0, q = 0; c < 3; ++c)
            std::fill (ch.data[c].begin(), ch.data[c].end(), c == loud ? 1.0f : quiet[q++]);
        const auto input = ch;
        comp.process (ch.get(), 3, ch.length());

        for (size_t i = 0; i < ch.length(); ++i)
        {
            const auto loudGain = ch.data[loud][i] / input.data[loud][i];
            for (size_t c = 0; c < 3; ++c)
            {
                const auto g = ch.data[c][i] / input.data[c][i];
                ASSERT_NEAR (g, loudGain, 1e-6f * loudGain)
                    << "loud channel " << loud << ", channel " << c << " sample " << i;
            }
        }
        // Settled on the 9.6 dB that 0 dBFS gets at full intensity.
        EXPECT_NEAR (-toDb (ch.data[loud].back()), 9.6, 1e-3) << "loud channel " << loud;
    }
}

TEST (Compressor, EnvelopeTimeConstantsAreTwentyAndTwoHundredMilliseconds)
{
    // After one time constant a one-pole follower has covered 1 − e^−1 of a
    // step and has e^−1 of it left to go.
    const auto left = std::exp (-1.0);

    for (const double fs : { 44100.0, 48000.0 })
    {
        auto comp = prepared (fs, 1.0f);
        const auto attackSamples = static_cast<size_t> (std::lround (0.02 * fs));
        const auto releaseSamples = static_cast<size_t> (std::lround (0.2 * fs));

        Channels step (1, attackSamples, 1.0f);
        comp.process (step.get(), 1, attackSamples);
        // The float coefficient's rounding compounds over thousands of steps.
        EXPECT_NEAR (comp.envelope, 1.0 - left, 3e-4) << "attack at " << fs << " Hz";

        Channels hold (1, 30 * attackSamples, 1.0f);
        comp.process (hold.get(), 1, hold.length());

        Channels silence (1, releaseSamples);
        comp.process (silence.get(), 1, releaseSamples);
        EXPECT_NEAR (comp.envelope, left, 3e-4) << "release at " << fs << " Hz";
    }
}

TEST (Compressor, PrepareForgetsTheEnvelope)
{
    auto comp = prepared (rate, 1.0f);
    Channels loud (1, 4800, 1.0f);
    comp.process (loud.get(), 1, loud.length());

    comp.prepare (rate);
    float quiet = 0.01f; // −40 dBFS: untouched unless an old envelope lingers
    float* channel = &quiet;
    comp.process (&channel, 1, 1);
    EXPECT_EQ (quiet, 0.01f);
}

TEST (Compressor, BlockBoundariesDoNotChangeTheResult)
{
    const auto input = noise (2, 20000, 2.0f, 5);

    auto whole = input;
    auto comp = prepared (rate, 0.8f);
    comp.process (whole.get(), 2, whole.length());

    auto split = input;
    auto chunked = prepared (rate, 0.8f);
    processInRandomBlocks (split, 700,
                           [&] (float* const* c, size_t count, size_t n) { chunked.process (c, count, n); });

    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < input.length(); ++i)
            ASSERT_EQ (split.data[c][i], whole.data[c][i]) << "channel " << c << " sample " << i;
}
} // namespace

namespace
{
// With an attack no slower than its release, the detector takes the larger of
// the two steps instead of comparing; it must give exactly what the comparison
// gives, at the rates' own coefficients, at equal ones and at ones as far apart
// as they go, rising, falling and level. (A slower attack compares, as this
// reference does, so a case of it here would check the formula against itself.)
TEST (Compressor, DetectorIsExactlyTheComparisonsChoice)
{
    struct Case
    {
        float attack, release;
    };
    for (const auto c :
         { Case { 0.99895889f, 0.99989587f }, Case { 0.9f, 0.9f }, Case { 0.1f, 0.999f }, Case { 0.0f, 1.0f } })
    {
        ASSERT_LE (c.attack, c.release) << "this case would not take the larger step";
        const zor::Compressor::Detector detector { c.attack, c.release };
        std::mt19937 rng (11);
        std::uniform_real_distribution<float> level (0.0f, 2.0f);
        float env = 0.0f;
        for (int i = 0; i < 100000; ++i)
        {
            const auto peak = i % 7 == 0 ? env : level (rng);
            const auto expected = peak + (peak > env ? c.attack : c.release) * (env - peak);
            const auto got = detector.follow (env, peak);
            ASSERT_EQ (got, expected) << "attack " << c.attack << ", release " << c.release << ", env " << env
                                      << ", peak " << peak;
            env = got;
        }
    }
}
} // namespace
