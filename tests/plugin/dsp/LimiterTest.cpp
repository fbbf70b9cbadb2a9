#include "Limiter.h"
#include "Channels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
using zor::Limiter;
using zor::test::Channels;

Limiter prepared (double fs, size_t channels, float ceilingDb)
{
    Limiter limiter;
    limiter.prepare (fs, channels);
    limiter.configure (ceilingDb);
    return limiter;
}

// One sample per block, recording the gain after each.
std::vector<float> gainsPerSample (Limiter& limiter, Channels& ch)
{
    std::vector<float> gains;
    std::vector<float*> frame (ch.count());
    for (size_t i = 0; i < ch.length(); ++i)
    {
        for (size_t c = 0; c < ch.count(); ++c)
            frame[c] = ch.data[c].data() + i;
        limiter.process (frame.data(), ch.count(), 1);
        gains.push_back (limiter.gain);
    }
    return gains;
}

TEST (Limiter, LookaheadIsTwoMillisecondsButAtLeastEightSamples)
{
    struct Rate
    {
        double fs;
        size_t lookahead; // 0.002·fs truncated, at least 8
    };
    const Rate rates[] = { { 2000.0, 8 },    { 4000.0, 8 },    { 4500.0, 9 },     { 44100.0, 88 },  { 48000.0, 96 },
                           { 88200.0, 176 }, { 96000.0, 192 }, { 176400.0, 352 }, { 192000.0, 384 } };

    for (const auto& r : rates)
    {
        auto limiter = prepared (r.fs, 2, 0.0f);
        EXPECT_EQ (limiter.getLatencySamples(), r.lookahead) << r.fs << " Hz";

        // Impulses well under the ceiling pass at unity gain, each exactly one
        // look-ahead late; everything before and between is silent.
        Channels ch (2, 2 * r.lookahead + 16);
        ch.data[0][0] = 0.5f;
        ch.data[1][3] = -0.25f;
        limiter.process (ch.get(), 2, ch.length());

        for (size_t i = 0; i < ch.length(); ++i)
        {
            const float expected[] = { i == r.lookahead ? 0.5f : 0.0f, i == r.lookahead + 3 ? -0.25f : 0.0f };
            for (size_t c = 0; c < 2; ++c)
                ASSERT_EQ (ch.data[c][i], expected[c]) << r.fs << " Hz, channel " << c << " sample " << i;
        }
    }
}

TEST (Limiter, LoneSampleLowersTheGainOnlyWhileItIsInTheHistory)
{
    // 48 kHz, 0 dBTP, attack step 1/96. The sample sets the target while it is
    // h2 and h1. As h3 and h0 the cubic swings below zero, to −0.0703125 times
    // it (at t = 0.75 and 0.25): for 16.0 that is 1.125, an over of its own.
    // Only a level strictly above the ceiling acts, so 1.0 leaves the gain
    // alone. Whatever the short ramp leaves over when the sample comes out 96
    // samples later, the clamp takes.
    struct Case
    {
        float value;
        std::vector<int> attackSteps; // steps taken by the end of samples 0, 1, …
    };
    const Case cases[] = {
        { 1.0f, { 0, 0, 0, 0, 0 } },
        { 1.1f, { 0, 1, 2 } },
        { 2.0f, { 0, 1, 2 } },
        { 16.0f, { 1, 2, 3, 4 } },
    };

    for (const auto& c : cases)
    {
        auto limiter = prepared (48000.0, 1, 0.0f);
        Channels ch (1, 200);
        ch.data[0][0] = c.value;
        const auto gains = gainsPerSample (limiter, ch);

        for (size_t i = 0; i < c.attackSteps.size(); ++i)
            EXPECT_FLOAT_EQ (gains[i], static_cast<float> (1.0 - c.attackSteps[i] / 96.0))
                << "lone " << c.value << ", sample " << i;
        for (size_t i = c.attackSteps.size(); i < gains.size(); ++i)
        {
            if (c.attackSteps.back() == 0)
                ASSERT_EQ (gains[i], 1.0f) << "lone " << c.value << ", sample " << i;
            else
                ASSERT_GT (gains[i], gains[i - 1]) << "lone " << c.value << ", releasing at sample " << i;
        }

        for (size_t i = 0; i < ch.length(); ++i)
            ASSERT_EQ (ch.data[0][i], i == 96 ? 1.0f : 0.0f) << "lone " << c.value << ", sample " << i;
    }
}

TEST (Limiter, TwoEqualSamplesAimAtThePeakBetweenThem)
{
    // History 0, a, a, 0: the cubic at t = 0.5 is 0.5·(2a + a·0.5 − a·0.25) =
    // 1.125a. A one-step attack lets the gain land on the target itself.
    struct Case
    {
        float level, ceilingDb;
        double target;
    };
    const Case cases[] = {
        { 1.0f, 0.0f, 1.0 / 1.125 },
        { 0.85f, -1.0f, std::pow (10.0, -1.0 / 20.0) / (1.125 * 0.85) }, // 0.85 alone is under the ceiling
    };

    for (const auto& c : cases)
    {
        auto limiter = prepared (48000.0, 1, c.ceilingDb);
        limiter.attackStep = 1.0f;
        Channels ch (1, 8);
        ch.data[0][0] = ch.data[0][1] = c.level;
        const auto gains = gainsPerSample (limiter, ch);

        EXPECT_EQ (gains[1], 1.0f) << "level " << c.level;
        EXPECT_FLOAT_EQ (gains[2], static_cast<float> (c.target)) << "level " << c.level;
        EXPECT_GT (gains[3], gains[2]) << "level " << c.level << ": release once the pair has passed h1";
    }
}

TEST (Limiter, SustainedOverIsMetBeforeItLeavesTheDelay)
{
    // The ramp must have reached ceiling / level by the time the first loud
    // sample comes out, so that the clamp is not what holds the ceiling.
    struct Case
    {
        double fs;
        float ceilingDb, level;
        double gain; // ceiling / |level|
    };
    const Case cases[] = {
        { 48000.0, 0.0f, 2.0f, 0.5 },
        { 48000.0, 0.0f, -4.0f, 0.25 },
        { 48000.0, 0.0f, 1000.0f, 0.001 }, // needs all but a fraction of the 96 steps
        { 44100.0, -3.0f, 2.0f, std::pow (10.0, -3.0 / 20.0) / 2.0 },
    };

    for (const auto& c : cases)
    {
        auto limiter = prepared (c.fs, 2, c.ceilingDb);
        const auto lookahead = limiter.getLatencySamples();
        Channels ch (2, lookahead + 1, c.level);
        limiter.process (ch.get(), 2, ch.length());

        EXPECT_NEAR (limiter.gain, c.gain, 1e-6 * c.gain) << c.fs << " Hz, level " << c.level;
        EXPECT_NEAR (ch.data[1][lookahead], c.level * c.gain, 1e-6) << c.fs << " Hz, level " << c.level;
    }
}

TEST (Limiter, ReleaseCoversOneMinusOneOverEIn100Milliseconds)
{
    for (const double fs : { 44100.0, 48000.0 })
    {
        auto limiter = prepared (fs, 1, 0.0f);
        Channels loud (1, 300, 4.0f);
        limiter.process (loud.get(), 1, loud.length());

        // The target returns to 1 once the last loud sample has left h1, two
        // samples into the silence; from there on the gain only releases.
        Channels two (1, 2);
        limiter.process (two.get(), 1, 2);
        const auto start = static_cast<double> (limiter.gain);
        ASSERT_LT (start, 0.26) << fs << " Hz";

        const auto steps = static_cast<size_t> (std::lround (0.1 * fs));
        Channels silence (1, steps);
        limiter.process (silence.get(), 1, steps);
        // The float coefficient's rounding compounds over thousands of steps.
        EXPECT_NEAR (1.0 - limiter.gain, (1.0 - start) * std::exp (-1.0), 3e-4) << fs << " Hz, released from " << start;
    }
}

TEST (Limiter, PrepareClearsDelayGainAndHistory)
{
    // 1100 samples at 96 kHz leave the shared position at 140, past the end of
    // the 88-sample lines that follow.
    auto limiter = prepared (96000.0, 2, 0.0f);
    auto loud = zor::test::noise (2, 1100, 8.0f, 3);
    limiter.process (loud.get(), 2, loud.length());
    ASSERT_LT (limiter.gain, 0.5f);

    // A stale delay line would leak into the first 88 outputs, a stale gain or
    // history would scale the impulse, a stale position would move it.
    limiter.prepare (44100.0, 2);
    limiter.configure (0.0f);
    Channels ch (2, 100);
    ch.data[0][0] = ch.data[1][0] = 0.5f;
    limiter.process (ch.get(), 2, ch.length());

    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < ch.length(); ++i)
            ASSERT_EQ (ch.data[c][i], i == 88 ? 0.5f : 0.0f) << "channel " << c << " sample " << i;
}

TEST (Limiter, ChannelsBeyondTheLimitedOnesPassUntouched)
{
    // The limited channels carry an impulse under the ceiling, the others loud
    // noise that must pass unchanged and must not lower the gain (which would
    // scale the impulse). Two channels are limited whatever was prepared: a bus
    // that grew without a new prepare must not leave one unlimited.
    struct Case
    {
        size_t prepared, passed, limited;
    };
    const Case cases[] = { { 1, 2, 2 }, { 2, 3, 2 }, { 5, 3, 2 }, { 2, 1, 1 }, { 1, 3, 2 } };

    for (const auto& c : cases)
    {
        auto limiter = prepared (48000.0, c.prepared, 0.0f);
        auto ch = zor::test::noise (c.passed, 200, 8.0f, 17);
        for (size_t k = 0; k < c.limited; ++k)
        {
            std::fill (ch.data[k].begin(), ch.data[k].end(), 0.0f);
            ch.data[k][0] = 0.5f;
        }
        const auto input = ch;
        limiter.process (ch.get(), c.passed, ch.length());

        const auto label = "prepared " + std::to_string (c.prepared) + ", passed " + std::to_string (c.passed);
        for (size_t k = 0; k < c.passed; ++k)
            for (size_t i = 0; i < ch.length(); ++i)
            {
                const auto expected = k < c.limited ? (i == 96 ? 0.5f : 0.0f) : input.data[k][i];
                ASSERT_EQ (ch.data[k][i], expected) << label << ": channel " << k << " sample " << i;
            }
    }
}

TEST (Limiter, BlockBoundariesDoNotChangeTheResult)
{
    const auto input = zor::test::noise (2, 20000, 2.0f, 5);

    auto whole = input;
    auto limiter = prepared (44100.0, 2, -1.0f);
    limiter.process (whole.get(), 2, whole.length());

    auto split = input;
    auto chunked = prepared (44100.0, 2, -1.0f);
    processInRandomBlocks (split, 300,
                           [&] (float* const* c, size_t count, size_t n) { chunked.process (c, count, n); });

    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < input.length(); ++i)
            ASSERT_EQ (split.data[c][i], whole.data[c][i]) << "channel " << c << " sample " << i;
}

TEST (Limiter, NoOutputExceedsTheCeiling)
{
    constexpr double fs = 48000.0;
    constexpr size_t length = 8192, block = 512;
    constexpr double pi = 3.141592653589793;

    // Each signal gets the channel index so that stereo channels differ.
    struct Signal
    {
        const char* name;
        std::function<float (size_t channel, size_t n)> sample;
    };
    std::mt19937 rng (2024);
    std::vector<float> noiseTable (2 * length);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (auto& x : noiseTable)
        x = dist (rng);
    const auto noiseAt = [&] (size_t c, size_t n) { return noiseTable[c * length + n]; };
    const auto plus6 = static_cast<float> (std::pow (10.0, 6.0 / 20.0));
    const auto plus12 = static_cast<float> (std::pow (10.0, 12.0 / 20.0));

    const Signal signals[] = {
        { "full-scale square", [] (size_t c, size_t n) { return ((n / 32) % 2 == c % 2) ? 1.0f : -1.0f; } },
        { "Nyquist alternation", [] (size_t, size_t n) { return n % 2 ? -1.0f : 1.0f; } },
        { "fs/4 sine, samples at ±45°, true peak +3 dB",
          [] (size_t c, size_t n)
          { return static_cast<float> (std::sqrt (2.0) * std::sin (pi * 0.5 * double (n + c) + pi * 0.25)); } },
        { "noise at +12 dB", [&] (size_t c, size_t n) { return plus12 * noiseAt (c, n); } },
        { "DC at +6 dB", [&] (size_t c, size_t) { return c ? -plus6 : plus6; } },
        { "huge spike on a -6 dB sine",
          [] (size_t c, size_t n) {
              return n == 3000 + c ? 1.0e6f : static_cast<float> (0.5 * std::sin (2.0 * pi * 997.0 * double (n) / fs));
          } },
        { "short burst after silence",
          [&] (size_t c, size_t n) { return n >= 5000 && n < 5040 ? plus12 * noiseAt (c, n) : 0.0f; } },
    };

    for (const float ceilingDb : { -3.0f, -1.0f, 0.0f })
    {
        const auto bound = static_cast<float> (std::pow (10.0, ceilingDb / 20.0));
        for (const size_t channels : { 1, 2 })
            for (const auto& s : signals)
            {
                auto limiter = prepared (fs, channels, ceilingDb);
                Channels ch (channels, length);
                for (size_t c = 0; c < channels; ++c)
                    for (size_t n = 0; n < length; ++n)
                        ch.data[c][n] = s.sample (c, n);

                auto* const* pointers = ch.get();
                for (size_t start = 0; start < length; start += block)
                {
                    float* const blockPointers[] = { pointers[0] + start, pointers[channels - 1] + start };
                    limiter.process (blockPointers, channels, block);
                }

                for (size_t c = 0; c < channels; ++c)
                    for (size_t n = 0; n < length; ++n)
                    {
                        const auto y = ch.data[c][n];
                        // Written so that a NaN fails too.
                        const auto ok = n < limiter.getLatencySamples() ? y == 0.0f : std::abs (y) <= bound;
                        ASSERT_TRUE (ok) << s.name << ", ceiling " << ceilingDb << " dBTP, " << channels
                                         << " channel(s): channel " << c << " sample " << n << " is " << y
                                         << ", ceiling " << bound;
                    }
            }
    }
}
} // namespace
