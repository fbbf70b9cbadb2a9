#include "OutputChain.h"
#include "Channels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
using zor::OutputChain;

constexpr double fs = 48000.0;

// Hot enough for the compressor and the limiter after +12 dB, so that every
// stage's state matters to the samples.
std::vector<float> programme (size_t length)
{
    auto ch = zor::test::noise (1, length, 0.3f, 5);
    auto& x = ch.data[0];
    for (size_t i = 0; i < length; ++i)
        x[i] += 0.4f * static_cast<float> (std::sin (0.0131 * static_cast<double> (i)));
    return x;
}

struct Run
{
    std::vector<float> left, right;
    std::unique_ptr<zor::AnalysisTap> tap = std::make_unique<zor::AnalysisTap>();
};

// The programme on both channels, in blocks of the given lengths, each block
// mono (one channel) or stereo as `stereo` says, cycling.
Run play (const std::vector<float>& x, const std::vector<size_t>& blockLengths, const std::vector<bool>& stereo)
{
    OutputChain chain;
    chain.prepare (fs, 0.05);
    Run run;
    run.left = x;
    run.right = x;
    size_t b = 0;
    for (size_t start = 0; start < x.size(); ++b)
    {
        const auto n = std::min (blockLengths[b % blockLengths.size()], x.size() - start);
        const auto channels = stereo[b % stereo.size()] ? size_t { 2 } : size_t { 1 };
        chain.configure (1.0f, 12.0f, 4.0f, -1.0f);
        chain.process (run.left.data() + start, channels == 2 ? run.right.data() + start : nullptr, channels, n,
                       *run.tap);
        if (channels == 1)
            std::copy (run.left.begin() + start, run.left.begin() + start + n, run.right.begin() + start);
        start += n;
    }
    return run;
}

// A mono block must leave the chain as a stereo block of two equal channels
// would, samples and state: a bus that gains or loses a channel without a new
// prepare then stays in step, and a channel that comes back starts from
// channel 0's past rather than from what its lanes held before.
TEST (OutputChain, EveryChannelCountGivesTheSameSamples)
{
    const auto x = programme (24000);
    const auto reference = play (x, { 512 }, { true });
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ (reference.left[i], reference.right[i]) << "stereo reference parts at " << i;

    struct Case
    {
        const char* what;
        std::vector<size_t> blocks;
        std::vector<bool> stereo;
    };
    const Case cases[] = {
        { "mono", { 512 }, { false } },
        { "mono then stereo", { 512 }, { false, false, false, false, false, true, true, true, true, true, true } },
        { "stereo, mono, stereo", { 3000 }, { true, false, false, true } },
        { "alternating, odd lengths", { 37, 512, 1, 100, 0, 64, 65 }, { true, false } },
        { "stereo in single frames", { 1 }, { true } },
    };
    for (const auto& c : cases)
    {
        const auto run = play (x, c.blocks, c.stereo);
        size_t firstDifference = x.size();
        for (size_t i = 0; i < x.size() && firstDifference == x.size(); ++i)
            if (run.left[i] != reference.left[i] || run.right[i] != reference.right[i])
                firstDifference = i;
        EXPECT_EQ (firstDifference, x.size()) << c.what << ": differs from the stereo run at " << firstDifference;
    }
}

TEST (OutputChain, TapCarriesTheOutputsMonoMix)
{
    OutputChain chain;
    chain.prepare (fs, 0.05);
    chain.configure (1.0f, 12.0f, -3.0f, -1.0f);
    auto left = programme (6000), right = programme (6000);
    std::reverse (right.begin(), right.end());
    auto tap = std::make_unique<zor::AnalysisTap>();
    chain.process (left.data(), right.data(), 2, left.size(), *tap);

    std::vector<float> seen (zor::AnalysisTap::snapshotSize);
    EXPECT_EQ (tap->snapshot (seen.data()), left.size());
    const auto first = left.size() - seen.size();
    for (size_t k = 0; k < seen.size(); ++k)
        ASSERT_EQ (seen[k], (left[first + k] + right[first + k]) * 0.5f) << k;
}

TEST (OutputChain, OnlyTheLimiterDelays)
{
    // Below the compressor's knee and the ceiling, with no gain and no tilt, an
    // impulse comes out alone, as it went in, the limiter's look-ahead later.
    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        OutputChain chain;
        chain.prepare (rate, 0.05);
        chain.configure (1.0f, 0.0f, 0.0f, -1.0f);
        std::vector<float> x (1024, 0.0f);
        x[10] = 0.1f;
        auto tap = std::make_unique<zor::AnalysisTap>();
        chain.process (x.data(), nullptr, 1, x.size(), *tap);
        const auto at = static_cast<size_t> (std::max_element (x.begin(), x.end()) - x.begin());
        EXPECT_EQ (at, 10 + chain.latencySamples()) << rate << " Hz";
        EXPECT_EQ (x[at], 0.1f) << rate << " Hz";
    }
}

double sineAt (size_t n) { return 2.0 * std::sin (2.0 * 3.14159265358979 * 1000.0 * static_cast<double> (n) / fs); }

// The compressor's reduction averaged over frames from..to of the sine, from the
// plain formulas in double: a peak follower (20 ms up, 200 ms down), the level
// over -16 dBFS, ratio 2.5, the 6 dB knee.
double compressorReductionDb (size_t from, size_t to)
{
    const auto attack = std::exp (-1.0 / (0.02 * fs)), release = std::exp (-1.0 / (0.2 * fs));
    double env = 0.0, sum = 0.0;
    for (size_t n = 0; n < to; ++n)
    {
        const auto peak = std::abs (sineAt (n));
        env = peak + (peak > env ? attack : release) * (env - peak);
        const auto over = 20.0 * std::log10 (std::max (env, 1e-5)) + 16.0;
        const auto slope = 1.0 - 1.0 / 2.5;
        const auto gr = over <= -3.0 ? 0.0 : over >= 3.0 ? over * slope : slope * (over + 3.0) * (over + 3.0) / 12.0;
        if (n >= from)
            sum += gr;
    }
    return sum / static_cast<double> (to - from);
}

// A steady 1 kHz sine of +6 dBFS, settled for a second, then one block read back
// against what the curves give for it. With no intensity the compressor takes
// nothing and the limiter brings the 2.0 peak to its ceiling (the true-peak one
// to its aim, 0.05 dB under); at full intensity the compressor takes it under.
TEST (OutputChain, ActivityIsWhatTheCurvesGive)
{
    struct Case
    {
        const char* what;
        bool truePeak;
        float intensity;
        double compressorDb, limiterDb;
    };
    constexpr size_t block = 480, blocks = 100;
    const double ceilingDb = -1.0, aimDb = ceilingDb - 0.05;
    const Case cases[] = {
        { "true peak, no compression", true, 0.0f, 0.0, 20.0 * std::log10 (2.0) - aimDb },
        { "classic, no compression", false, 0.0f, 0.0, 20.0 * std::log10 (2.0) - ceilingDb },
        { "true peak under full compression", true, 1.0f,
          compressorReductionDb ((blocks - 1) * block, blocks * block), 0.0 },
    };
    for (const auto& c : cases)
    {
        OutputChain chain;
        chain.prepare (fs, 0.05);
        auto tap = std::make_unique<zor::AnalysisTap>();
        std::vector<float> l (block), r (block);
        size_t n = 0;
        for (size_t b = 0; b < blocks; ++b)
        {
            for (size_t i = 0; i < block; ++i, ++n)
                l[i] = r[i] = static_cast<float> (sineAt (n));
            chain.configure (c.intensity, 0.0f, 0.0f, static_cast<float> (ceilingDb), c.truePeak);
            chain.process (l.data(), r.data(), 2, block, *tap);
        }
        const auto& a = chain.lastActivity();
        EXPECT_EQ (a.frames, block) << c.what;
        EXPECT_NEAR (a.compressorAverageDb(), c.compressorDb, 0.01) << c.what;
        EXPECT_NEAR (a.limiterLargestDb, c.limiterDb, 0.05) << c.what;
        for (size_t k = 0; k < zor::ChainActivity::depthsDb.size(); ++k)
            EXPECT_EQ (a.limiterFramesBeyond[k], c.limiterDb > zor::ChainActivity::depthsDb[k] ? block : 0)
                << c.what << ", beyond " << zor::ChainActivity::depthsDb[k] << " dB";

        chain.meterOnly (l.data(), r.data(), 2, block);
        EXPECT_EQ (chain.lastActivity().frames, block) << c.what << ": bypassed";
        EXPECT_EQ (chain.lastActivity().limiterLargestDb, 0.0f) << c.what << ": bypassed";
        EXPECT_EQ (chain.lastActivity().compressorSumDb, 0.0) << c.what << ": bypassed";
    }
}
} // namespace

// At any rate a host may run, the tilt leaves a quiet tone's level where its
// shelves put it: the lows by -t/2, the top of the band by +t/2 at most. Below
// 8 kHz a shelf at 4 kHz would sit past half the rate, unstable, and the output
// would blow up into silence.
TEST (OutputChain, TiltHoldsAtEveryRate)
{
    struct Case
    {
        double rate;
        float tiltDb;
    };
    const Case cases[] = { { 6000.0, 8.0f }, { 6000.0, -8.0f }, { 7000.0, -2.5f },
                           { 8000.0, 8.0f }, { 11025.0, -8.0f }, { 48000.0, 8.0f } };
    const auto levelDb = [] (double rate, float tiltDb, double hz)
    {
        OutputChain chain;
        chain.prepare (rate, 0.05);
        zor::AnalysisTap tap;
        const auto length = static_cast<size_t> (rate); // 1 s
        std::vector<float> left (length), right (length);
        for (size_t i = 0; i < length; ++i)
            left[i] = right[i] = 0.03f * static_cast<float> (std::sin (6.283185307179586 * hz * static_cast<double> (i) / rate));
        for (size_t start = 0; start < length; start += 256)
        {
            chain.configure (1.0f, 0.0f, tiltDb, -1.0f);
            chain.process (left.data() + start, right.data() + start, 2, std::min<size_t> (256, length - start),
                           tap);
        }
        double sum = 0.0;
        for (size_t i = length / 2; i < length; ++i)
            sum += static_cast<double> (left[i]) * left[i];
        return 10.0 * std::log10 (sum / static_cast<double> (length - length / 2) / (0.03 * 0.03 / 2.0));
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.rate) + " Hz, tilt " + std::to_string (c.tiltDb) + " dB");
        const auto low = levelDb (c.rate, c.tiltDb, 60.0);
        const auto high = levelDb (c.rate, c.tiltDb, 0.48 * c.rate);
        ASSERT_TRUE (std::isfinite (low) && std::isfinite (high)) << low << ", " << high;
        EXPECT_NEAR (low, -0.5 * c.tiltDb, 0.4);
        // At least half the shelf's lift or cut reaches the top of the band, never more than all of it.
        EXPECT_GE (high * (c.tiltDb > 0 ? 1.0 : -1.0), 0.25 * std::abs (c.tiltDb)) << high;
        EXPECT_LE (high * (c.tiltDb > 0 ? 1.0 : -1.0), 0.5 * std::abs (c.tiltDb) + 0.3) << high;
    }
}
