#include "InterSampleDetector.h"
#include "Limiter.h"
#include "TruePeakLimiter.h"

#include "Channels.h"
#include "support/FineTruePeak.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using zor::TruePeakLimiter;
using zor::test::Channels;

constexpr double pi = 3.14159265358979323846;

double toDb (double linear) { return 20.0 * std::log10 (std::max (linear, 1.0e-10)); }

// libebur128's true peak of the whole signal, followed by silence long enough
// for its interpolator to ring out: the reading a BS.1770 meter gives.
double bs1770TruePeak (const Channels& ch, double fs)
{
    const auto channels = ch.count();
    auto* st = ebur128_init (static_cast<unsigned> (channels), static_cast<unsigned long> (fs), EBUR128_MODE_TRUE_PEAK);
    std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> owner (st, [] (ebur128_state* s) { ebur128_destroy (&s); });
    std::vector<float> frames ((ch.length() + 64) * channels, 0.0f);
    for (size_t i = 0; i < ch.length(); ++i)
        for (size_t c = 0; c < channels; ++c)
            frames[i * channels + c] = ch.data[c][i];
    ebur128_add_frames_float (st, frames.data(), frames.size() / channels);
    double peak = 0.0;
    for (size_t c = 0; c < channels; ++c)
    {
        double p = 0.0;
        ebur128_true_peak (st, static_cast<unsigned> (c), &p);
        peak = std::max (peak, p);
    }
    return peak;
}

// Samples at exactly the ceiling's gain: what only the final clamp leaves.
long clamped (const Channels& ch, float ceilingDb)
{
    const auto ceiling = std::pow (10.0f, ceilingDb / 20.0f);
    long n = 0;
    for (const auto& c : ch.data)
        n += std::count_if (c.begin(), c.end(), [ceiling] (float x) { return std::abs (x) == ceiling; });
    return n;
}

// A test signal: what it is, for how many channels, at a rate, a quarter of a
// second long (the second channel a shifted copy where there is one).
struct Signal
{
    const char* name;
    std::function<float (size_t i, size_t channel, double fs)> at;
};

Channels make (const Signal& s, size_t channels, double fs)
{
    Channels ch (channels, static_cast<size_t> (0.25 * fs));
    for (size_t c = 0; c < channels; ++c)
        for (size_t i = 0; i < ch.length(); ++i)
            ch.data[c][i] = s.at (i, c, fs);
    return ch;
}

float noiseAt (size_t i, size_t channel)
{
    // A fixed sequence per channel, independent of the order of calls.
    std::mt19937 rng (static_cast<unsigned> (i * 2 + channel + 1));
    std::normal_distribution<float> n (0.0f, 1.0f);
    return n (rng);
}

const std::vector<Signal>& signals()
{
    static const std::vector<Signal> list {
        // The worst phase of a quarter-rate sine: every sample 3 dB under its peak.
        { "sine fs/4 at 45 degrees, +6 dB",
          [] (size_t i, size_t c, double) { return 2.0f * static_cast<float> (std::sin (pi / 2 * static_cast<double> (i) + pi / 4 + static_cast<double> (c) * pi)); } },
        // Five samples a cycle: the nearest lands 1.8 dB under the peak.
        { "sine 0.4 fs, +6 dB",
          [] (size_t i, size_t c, double) { return 2.0f * static_cast<float> (std::sin (2 * pi * 0.4 * static_cast<double> (i) + 0.3 + static_cast<double> (c))); } },
        { "sine 0.45 fs, +6 dB",
          [] (size_t i, size_t c, double) { return 2.0f * static_cast<float> (std::sin (2 * pi * 0.45 * static_cast<double> (i) + 0.3 + static_cast<double> (c))); } },
        { "square 1 kHz, +3.5 dB",
          [] (size_t i, size_t c, double fs)
          { return std::fmod (static_cast<double> (i) * 1000.0 / fs + 0.25 * static_cast<double> (c), 1.0) < 0.5 ? 1.5f : -1.5f; } },
        { "clicks, +10 dB",
          [] (size_t i, size_t c, double) { return i % 997 == 100 + c ? (c == 0 ? 3.0f : -2.5f) : 0.0f; } },
        // Full-band noise at 18 dB over full scale: the limiter never rests.
        { "white noise, +18 dB", [] (size_t i, size_t c, double) { return 2.8f * noiseAt (i, c); } },
        // A hat every eighth of a second: noise differenced twice (all highs),
        // decaying over 40 ms, over a sine at 9 kHz.
        { "bright mix: hats and a 9 kHz tone",
          [] (size_t i, size_t c, double fs)
          {
              const auto t = std::fmod (static_cast<double> (i) / fs, 0.125);
              const auto hat = (noiseAt (i, c) - 2.0f * noiseAt (i + 1, c) + noiseAt (i + 2, c))
                  * static_cast<float> (std::exp (-t / 0.04));
              return 1.2f * hat + 0.6f * static_cast<float> (std::sin (2 * pi * 9000.0 * static_cast<double> (i) / fs));
          } },
    };
    return list;
}

template <typename L>
void limit (L& limiter, Channels& ch, float ceilingDb, double fs)
{
    limiter.prepare (fs, ch.count());
    limiter.configure (ceilingDb);
    // Silence after, so that what is still in the look-ahead comes out too.
    for (auto& c : ch.data)
        c.resize (c.size() + limiter.getLatencySamples() + 64, 0.0f);
    // Blocks of random length, as a host's vary; one channel or two.
    std::mt19937 rng (99);
    std::uniform_int_distribution<size_t> blockLength (0, 700);
    for (size_t start = 0; start < ch.length();)
    {
        const auto n = std::min (blockLength (rng), ch.length() - start);
        float* const p[] = { ch.data[0].data() + start, ch.count() > 1 ? ch.data[1].data() + start : nullptr };
        limiter.process (p, ch.count(), n);
        start += n;
    }
}

struct Case
{
    double fs;
    size_t channels;
    float ceilingDb;
};

// Every signal at every rate in mono and stereo under -1 dBTP, and in stereo at
// 48 kHz under -3 and 0 dBTP.
std::vector<Case> cases()
{
    std::vector<Case> list;
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
        for (const size_t channels : { 1, 2 })
            list.push_back ({ fs, channels, -1.0f });
    list.push_back ({ 48000.0, 2, -3.0f });
    list.push_back ({ 48000.0, 2, 0.0f });
    return list;
}

TEST (TruePeakLimiter, HoldsTheTruePeakUnderTheCeilingWhereTheClassicOneOvershoots)
{
    const zor::test::FineTruePeak fine;
    for (const auto& c : cases())
        for (const auto& s : signals())
        {
            const auto what = std::string (s.name) + " at " + std::to_string (static_cast<int> (c.fs)) + " Hz, "
                + std::to_string (c.channels) + " ch, ceiling " + std::to_string (c.ceilingDb);
            auto ch = make (s, c.channels, c.fs);
            auto classic = ch;

            TruePeakLimiter limiter;
            limit (limiter, ch, c.ceilingDb, c.fs);
            const auto meterDb = toDb (bs1770TruePeak (ch, c.fs)) - c.ceilingDb;
            const auto fineDb = toDb (fine.read (ch.data)) - c.ceilingDb;
            EXPECT_LE (meterDb, 0.1) << what << ": BS.1770 reads " << meterDb << " dB over";
            EXPECT_LE (fineDb, 0.3) << what << ": the 16x reading is " << fineDb << " dB over";
            EXPECT_EQ (clamped (ch, c.ceilingDb), 0) << what << ": the final clamp acted";

            zor::Limiter reference;
            limit (reference, classic, c.ceilingDb, c.fs);
            const auto classicDb = toDb (bs1770TruePeak (classic, c.fs)) - c.ceilingDb;
            RecordProperty (what, std::to_string (meterDb) + " / " + std::to_string (fineDb) + " dB (classic "
                                      + std::to_string (classicDb) + " dB)");
            // The signals where a four-point estimate misses what lies between samples.
            if (std::string (s.name).rfind ("sine fs/4", 0) == 0 || std::string (s.name).rfind ("white", 0) == 0)
            {
                EXPECT_GT (classicDb, 1.0) << what << ": the classic limiter no longer overshoots here";
            }
        }
}

TEST (TruePeakLimiter, HasTheClassicLimitersLatencyAndPassesQuietAudioUntouched)
{
    for (const double fs : { 4000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        TruePeakLimiter limiter;
        limiter.prepare (fs, 2);
        limiter.configure (-1.0f);
        zor::Limiter classic;
        classic.prepare (fs, 2);
        ASSERT_EQ (limiter.getLatencySamples(), classic.getLatencySamples()) << fs << " Hz";

        const auto delay = limiter.getLatencySamples();
        auto ch = zor::test::noise (2, 3000, 0.5f, 7); // 6 dB under full scale: far from any ceiling
        const auto original = ch;
        for (auto& c : ch.data)
            c.resize (c.size() + delay, 0.0f);
        limiter.process (ch.get(), 2, ch.length());
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < ch.length(); ++i)
            {
                const auto expected = i < delay ? 0.0f : original.data[c][i - delay];
                ASSERT_EQ (ch.data[c][i], expected) << fs << " Hz, channel " << c << ", frame " << i;
            }
    }
}

// One loud frame in silence: the gain must be at its target when the frame is
// heard and on the frames either side, get there along a ramp without a step,
// and rise again as the classic limiter releases.
TEST (TruePeakLimiter, RampsDownBeforeAPeakAndReleasesAfterIt)
{
    constexpr double fs = 48000.0;
    constexpr float ceilingDb = 0.0f;
    TruePeakLimiter limiter;
    limiter.prepare (fs, 1);
    limiter.configure (ceilingDb);
    const auto delay = limiter.getLatencySamples();

    constexpr size_t at = 1000;
    std::vector<float> x (12000, 0.0f), gains (x.size());
    x[at] = 4.0f;
    for (size_t start = 0; start < x.size(); start += TruePeakLimiter::maxRun)
        limiter.processRun (x.data() + start, nullptr, std::min (TruePeakLimiter::maxRun, x.size() - start),
                            gains.data() + start);

    // Whatever the detector reads between samples, the sample itself is 4.0.
    const auto heard = at + delay;
    EXPECT_LE (gains[heard], 0.25f);
    EXPECT_NEAR (x[heard], gains[heard] * 4.0f, 1.0e-6f);
    for (size_t i = heard - 6; i <= heard + 6; ++i)
        EXPECT_EQ (gains[i], gains[heard]) << "frame " << static_cast<long> (i - heard) << " from the peak";

    // Down along a straight ramp: no step larger than an even share of the fall.
    const auto depth = 1.0f - gains[heard];
    const auto share = depth / static_cast<float> (limiter.rampLength());
    size_t falling = 0;
    for (size_t i = 1; i <= heard; ++i)
    {
        ASSERT_LE (gains[i], gains[i - 1]) << "frame " << i;
        EXPECT_LE (gains[i - 1] - gains[i], share * 1.001f) << "frame " << i;
        falling += gains[i] < gains[i - 1] ? 1 : 0;
    }
    // One ramp, or two overlapping where the points just before the sample
    // already need less than the sample itself.
    EXPECT_GE (falling, limiter.rampLength());
    EXPECT_LE (falling, limiter.rampLength() + 2);

    // Back up: a 100 ms release, 63 % of the way after 100 ms, never a step up
    // larger than the ramp's.
    const auto released = gains[heard + 6 + limiter.holdLength() + static_cast<size_t> (0.1 * fs)];
    EXPECT_NEAR ((released - gains[heard]) / depth, 1.0 - std::exp (-1.0), 0.03);
    for (size_t i = heard + 1; i < gains.size(); ++i)
    {
        ASSERT_GE (gains[i], gains[i - 1]) << "frame " << i;
        EXPECT_LE (gains[i] - gains[i - 1], share) << "frame " << i;
    }
}

TEST (TruePeakLimiter, BlockSplitChangesNothing)
{
    auto whole = zor::test::noise (2, 20000, 3.0f, 11);
    auto split = whole;
    TruePeakLimiter a, b;
    a.prepare (44100.0, 2);
    a.configure (-1.0f);
    b.prepare (44100.0, 2);
    b.configure (-1.0f);
    a.process (whole.get(), 2, whole.length());
    zor::test::processInRandomBlocks (split, 300, [&] (float* const* p, size_t n, size_t count) { b.process (p, n, count); });
    EXPECT_EQ (whole.data, split.data);
}

// Switching modes between blocks hands the look-ahead over: the audio goes on
// in time, with nothing lost or repeated.
TEST (TruePeakLimiter, TakesOverTheClassicLimitersDelayAndGivesItBack)
{
    constexpr double fs = 48000.0;
    zor::Limiter classic;
    classic.prepare (fs, 2);
    classic.configure (0.0f);
    TruePeakLimiter truePeak;
    truePeak.prepare (fs, 2);
    truePeak.configure (0.0f);
    const auto delay = classic.getLatencySamples();

    // A ramp well under the ceiling: every sample says where it came from.
    Channels ch (2, 1000);
    for (size_t i = 0; i < ch.length(); ++i)
        ch.data[0][i] = ch.data[1][i] = 0.0005f * static_cast<float> (i);
    const auto original = ch;

    const auto run = [&] (auto& limiter, size_t from, size_t to)
    {
        float* p[] = { ch.data[0].data() + from, ch.data[1].data() + from };
        limiter.process (p, 2, to - from);
    };
    run (classic, 0, 300);
    truePeak.takeOver (classic);
    run (truePeak, 300, 650);
    truePeak.handOver (classic);
    run (classic, 650, 1000);

    for (size_t c = 0; c < 2; ++c)
        for (size_t i = delay; i < ch.length(); ++i)
            ASSERT_EQ (ch.data[c][i], original.data[c][i - delay]) << "channel " << c << ", frame " << i;
}

// Sines at every phase: the detector's figure against the fine reading, over
// the steady middle of each. Close below, never far below, up to 0.49 of the rate.
TEST (InterSampleDetector, ReadsSinesWithinAHundredthOfADecibelBelowTheirPeak)
{
    const zor::test::FineTruePeak fine;
    for (const double f : { 0.01, 0.1, 0.25, 0.3, 0.4, 0.42, 0.45, 0.47, 0.49 })
        for (int k = 0; k < 8; ++k)
        {
            const auto phase = k * pi / 8;
            std::vector<float> x (1200);
            for (size_t i = 0; i < x.size(); ++i)
                x[i] = static_cast<float> (std::sin (2 * pi * f * static_cast<double> (i) + phase));
            x.resize (x.size() + 128, 0.0f);

            zor::InterSampleDetector detector;
            std::vector<float> peaks (x.size());
            for (size_t s = 0; s + zor::InterSampleDetector::maxRun <= x.size(); s += zor::InterSampleDetector::maxRun)
                detector.process (x.data() + s, nullptr, zor::InterSampleDetector::maxRun, peaks.data() + s);

            // Frame i reads the stretch after sample i - latency.
            const auto lag = zor::InterSampleDetector::latency;
            const auto ours = *std::max_element (peaks.begin() + 400 + lag, peaks.begin() + 800 + lag);
            const auto theirs = fine.read (x, 400, 800);
            const auto offDb = toDb (ours) - toDb (theirs);
            EXPECT_GE (offDb, -0.02) << f << " of the rate, phase " << phase;
            EXPECT_LE (offDb, 0.15) << f << " of the rate, phase " << phase;
        }
}

TEST (InterSampleDetector, EightLanesReadWhatFourRead)
{
    auto ch = zor::test::noise (2, 5000, 1.0f, 3);
    zor::InterSampleDetector wide, plain (false);
    std::vector<float> a (ch.length()), b (ch.length());
    for (size_t s = 0; s < ch.length(); s += 50)
    {
        const auto n = std::min<size_t> (50, ch.length() - s);
        wide.process (ch.data[0].data() + s, ch.data[1].data() + s, n, a.data() + s);
        plain.process (ch.data[0].data() + s, ch.data[1].data() + s, n, b.data() + s);
    }
    EXPECT_EQ (a, b);
}
} // namespace
