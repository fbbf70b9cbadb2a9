#include "OutputChain.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zor
{
namespace
{
// The tilt's shelves: the low one at 250 Hz, the high one at 4 kHz.
constexpr double twoPi = 2.0 * 3.14159265358979323846;
constexpr double tiltLowOmega = twoPi * 250.0;
constexpr double tiltHighOmega = twoPi * 4000.0;
constexpr double tiltTwoQ = 1.414;
// Below 8.9 kHz the high shelf's corner would reach half the rate, where the
// design turns unstable and the output blows up into silence: there it sits at
// 0.45 of the rate instead, still lifting the top of what the rate can hold.
constexpr double highestShelfOmega = twoPi * 0.45;

using Floats = BiquadPair::Floats;

// The account of a block is kept beside the audio at little cost: sums,
// minima and counts four lanes at a time.
using Lanes = float __attribute__ ((vector_size (16)));
using Counts = int32_t __attribute__ ((vector_size (16)));

Lanes lanesAt (const float* x) noexcept
{
    Lanes v;
    std::memcpy (&v, x, sizeof v);
    return v;
}

double sumOf (const float* x, size_t n) noexcept
{
    Lanes sum {};
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
        sum += lanesAt (x + i);
    auto total = static_cast<double> (sum[0]) + sum[1] + sum[2] + sum[3];
    for (; i < n; ++i)
        total += static_cast<double> (x[i]);
    return total;
}

// The least of the limiter's gains, and how many fell below each depth's.
void tally (const float* gains, size_t n, const float (&depthGains)[3], float& least, uint64_t (&beyond)[3]) noexcept
{
    auto low = Lanes {} + least;
    const auto d0 = Lanes {} + depthGains[0], d1 = Lanes {} + depthGains[1], d2 = Lanes {} + depthGains[2];
    Counts c0 {}, c1 {}, c2 {};
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const auto g = lanesAt (gains + i);
        low = g < low ? g : low;
        c0 -= g < d0; // a true comparison is -1
        c1 -= g < d1;
        c2 -= g < d2;
    }
    for (size_t j = 0; j < 4; ++j)
    {
        least = std::min (least, low[j]);
        beyond[0] += static_cast<uint64_t> (c0[j]);
        beyond[1] += static_cast<uint64_t> (c1[j]);
        beyond[2] += static_cast<uint64_t> (c2[j]);
    }
    for (; i < n; ++i)
    {
        least = std::min (least, gains[i]);
        for (size_t k = 0; k < 3; ++k)
            beyond[k] += gains[i] < depthGains[k] ? 1 : 0;
    }
}

// One frame through the limiter's gain and delay, written back in place; the
// frame that comes out, with channel 0 in both lanes on one channel.
template <size_t channels>
Floats limitFrame (Limiter::Cursor& lim, float target, float* l, float* r) noexcept
{
    lim.follow (target);
    const auto a = lim.exchange (0, *l);
    auto b = a;
    *l = a;
    if constexpr (channels == 2)
    {
        b = lim.exchange (1, *r);
        *r = b;
    }
    lim.advance();
    return Floats { a, b };
}
} // namespace

void OutputChain::prepare (double newSampleRate, double gainRampSeconds)
{
    sampleRate = newSampleRate;
    compressor.prepare (sampleRate);
    limiter.prepare (sampleRate, 2);
    truePeak.prepare (sampleRate, 2);
    for (size_t k = 0; k < ChainActivity::depthsDb.size(); ++k)
        depthGains[k] = std::pow (10.0f, -0.05f * ChainActivity::depthsDb[k]);
    outputMeter.prepare (sampleRate, 2);
    designTilt (0.0f);
    gain.reset (sampleRate, gainRampSeconds);
}

void OutputChain::configure (float intensity, float learnedGainDb, float learnedTiltDb, float ceilingDb,
                             bool holdTruePeak) noexcept
{
    const auto tiltDb = intensity * learnedTiltDb;
    if (tiltDb != designedTiltDb) // the same tilt gives the same coefficients
        designTilt (tiltDb);
    const auto gainDb = intensity * learnedGainDb;
    gain.setTargetValue (gainDb > -100.0f ? std::pow (10.0f, 0.05f * gainDb) : 0.0f);
    compressor.configure (intensity);
    limiter.configure (ceilingDb);
    truePeak.configure (ceilingDb);
    if (holdTruePeak != truePeakMode)
    {
        if (holdTruePeak)
            truePeak.takeOver (limiter);
        else
            truePeak.handOver (limiter);
        truePeakMode = holdTruePeak;
    }
}

// Shelves get -t/2 and +t/2 dB; their states run on, so a new tilt takes effect
// at the block boundary without a click.
void OutputChain::designTilt (float tiltDb) noexcept
{
    Biquad low, high;
    low.setLowShelf (tiltLowOmega / sampleRate, std::pow (10.0, (-0.5 * static_cast<double> (tiltDb)) / 40.0),
                     tiltTwoQ);
    high.setHighShelf (std::min (tiltHighOmega / sampleRate, highestShelfOmega),
                       std::pow (10.0, (0.5 * static_cast<double> (tiltDb)) / 40.0), tiltTwoQ);
    tiltLowShelf.setCoefficients (low);
    tiltHighShelf.setCoefficients (high);
    designedTiltDb = tiltDb;
}

void OutputChain::process (float* x0, float* x1, size_t channels, size_t numSamples, AnalysisTap& tap) noexcept
{
    activity = ChainActivity {};
    if (! isPrepared())
        return;
    if (channels >= 2)
    {
        if (lastChannels == 1)
            followChannelZero();
        run<2> (x0, x1, numSamples, tap);
    }
    else if (channels == 1)
        run<1> (x0, x0, numSamples, tap);
    if (channels > 0)
        lastChannels = std::min (channels, size_t { 2 });
}

// On one channel, lane 1 of the delay keeps what the last second channel left
// there and the shelves' lane 1 rings out on silence: a second channel that
// comes back (added without a prepare) would open with a burst of old audio.
// It takes channel 0's past instead, as if the two had been one all along. The
// compressor and the limiter's gain are linked, and the meter already runs
// lane 1 as channel 0 on one channel.
void OutputChain::followChannelZero() noexcept
{
    for (auto* shelf : { &tiltLowShelf, &tiltHighShelf })
    {
        shelf->z1[1] = shelf->z1[0];
        shelf->z2[1] = shelf->z2[0];
    }
    std::copy (limiter.delayLines[0].begin(), limiter.delayLines[0].end(), limiter.delayLines[1].begin());
    truePeak.followChannelZero();
}

// Tilt, make-up gain, compressor, limiter, meter and tap, in runs of frames
// that every stage takes in turn. Within a run, the stages whose recurrences
// can overlap share one loop: tilt, gain and the compressor's detector; then
// the limiter's gain, the meter and the tap. The arithmetic is each stage's
// own, frame for frame.
template <size_t channels>
void OutputChain::run (float* x0, float* x1, size_t numSamples, AnalysisTap& tap) noexcept
{
    // The compressor's curve takes whole chunks; the limiters take two at a
    // time, which halves what each run of theirs costs beyond its frames.
    constexpr auto chunk = compressorChunk;
    constexpr auto length = 2 * chunk;
    static_assert (length <= Limiter::maxRun && length <= TruePeakLimiter::maxRun);

    // Locals for the loops: the sample stores could otherwise alias every member.
    auto low = tiltLowShelf, high = tiltHighShelf;
    auto ramp = gain;
    auto env = compressor.envelope;
    const auto detector = compressor.detector();
    auto lim = limiter.cursor();
    auto meter = outputMeter.cursor();

    float envelopes[chunk] {}, gains[chunk], reductions[chunk], targets[length], limiterGains[length];
    constexpr auto depths = ChainActivity::depthsDb.size();
    auto least = 1.0f;
    auto compressed = 0.0;
    uint64_t beyond[depths] {};

    for (size_t start = 0; start < numSamples; start += length)
    {
        const auto count = std::min (length, numSamples - start);
        auto* l = x0 + start;
        auto* r = x1 + start;

        for (size_t part = 0; part < count; part += chunk)
        {
            const auto n = std::min (chunk, count - part);
            auto* cl = l + part;
            auto* cr = r + part;
            auto loudest = 0.0f;
            for (size_t i = 0; i < n; ++i)
            {
                const auto y = high.process (low.process (Floats { cl[i], channels == 2 ? cr[i] : 0.0f }));
                const auto v = ramp.getNextValue();
                const auto a = y[0] * v;
                auto peak = std::max (0.0f, std::abs (a));
                cl[i] = a;
                if constexpr (channels == 2)
                {
                    const auto b = y[1] * v;
                    peak = std::max (peak, std::abs (b));
                    cr[i] = b;
                }
                env = detector.follow (env, peak);
                envelopes[i] = env;
                loudest = std::max (loudest, env);
            }

            if (compressor.gainsFor (envelopes, loudest, gains, reductions))
            {
                for (size_t i = 0; i < n; ++i)
                {
                    cl[i] *= gains[i];
                    if constexpr (channels == 2)
                        cr[i] *= gains[i];
                }
                compressed += sumOf (reductions, n);
            }
        }

        // The limiter's step, each limited frame straight on to the meter and
        // the tap. The classic one: its detector's targets for the whole run,
        // then its gain frame by frame. The true-peak one takes the run whole.
        if (truePeakMode)
        {
            truePeak.processRun (l, channels == 2 ? r : nullptr, count, limiterGains);
            for (size_t i = 0; i < count; ++i)
            {
                const auto frame = Floats { l[i], channels == 2 ? r[i] : l[i] };
                meter.push (frame, channels);
                tap.push ((frame[0] + frame[1]) * 0.5f);
            }
        }
        else
        {
            limiter.targetsFor (l, channels == 2 ? r : nullptr, count, targets);
            for (size_t i = 0; i < count; ++i)
            {
                const auto frame = limitFrame<channels> (lim, targets[i], l + i, r + i);
                limiterGains[i] = lim.gain;
                meter.push (frame, channels);
                tap.push ((frame[0] + frame[1]) * 0.5f);
            }
        }

        tally (limiterGains, count, depthGains, least, beyond);
    }

    activity.frames = numSamples;
    activity.limiterLargestDb = least < 1.0f ? -20.0f * std::log10 (std::max (least, 1.0e-10f)) : 0.0f;
    for (size_t k = 0; k < depths; ++k)
        activity.limiterFramesBeyond[k] = beyond[k];
    activity.compressorSumDb = compressed;

    tiltLowShelf = low, tiltHighShelf = high;
    gain = ramp;
    compressor.envelope = env;
    limiter.keep (lim);
    outputMeter.keep (meter, numSamples);
}

void OutputChain::meterOnly (const float* x0, const float* x1, size_t channels, size_t numSamples) noexcept
{
    rest (numSamples);
    const float* frames[] = { x0, channels >= 2 ? x1 : x0 };
    outputMeter.pushBlock (frames, channels, numSamples);
}
} // namespace zor
