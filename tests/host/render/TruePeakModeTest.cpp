/*
 * Checks that the processor's true-peak limiter mode (limiter parameter 1) holds the demo under
 * the ceiling where the classic mode (0) lets it through, across sample rates, channel counts and
 * ceilings. drive renders one configuration offline and measures the output against the ceiling
 * with libebur128's true peak and with FineTruePeak. It also counts samples sitting exactly on the
 * ceiling. The test runs both modes per case and compares their readings and their reported
 * latencies.
 */
#include "demo/DemoProgramme.h"
#include "offline/OfflineInstance.h"

#include "support/FineTruePeak.h"
#include "support/ProcessorFixture.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace zor::test;

// The floor of 1e-10 keeps silence finite: it reads -200 dB rather than minus infinity.
double toDb (double linear) { return 20.0 * std::log10 (std::max (linear, 1.0e-10)); }

struct Reading
{
    // Both readings are in dB relative to the ceiling, so 0 is exactly on it and a positive value
    // is an overshoot.
    double bs1770Db = 0.0, fineDb = 0.0;
    // Counts every sample value, on any channel, whose magnitude equals the ceiling exactly.
    long clamped = 0;
};

// The demo's drums, bass and chords through the whole processor with +18 dB
// learned, the tilt flat, at the rate and channel count given, in blocks of 512,
// and the output (its latency taken off, the look-ahead flushed) read by
// libebur128 as a BS.1770 meter does and by the 16x reading.
Reading drive (int limiterMode, double fs, int channels, float ceilingDb, int* latency = nullptr)
{
    const auto stereo = zor::host::synthesiseDemo (2.0, fs);
    juce::AudioBuffer<float> programme (channels, stereo.getNumSamples());
    // Stereo copies each channel; for any other count every channel gets the mean of left and
    // right.
    for (int i = 0; i < stereo.getNumSamples(); ++i)
        for (int ch = 0; ch < channels; ++ch)
            programme.setSample (ch, i,
                                 channels == 2 ? stereo.getSample (ch, i)
                                               : 0.5f * (stereo.getSample (0, i) + stereo.getSample (1, i)));

    auto instance = zor::host::OfflineInstance::linkedIn (channels, fs, 512);
    EXPECT_NE (instance, nullptr);
    auto& p = instance->linked();
    instance->setParameter ("limiter", static_cast<float> (limiterMode));
    instance->setParameter ("ceiling", ceilingDb);
    setLearned (p, 18.0f, 0.0f);
    if (latency != nullptr)
        *latency = p.getLatencySamples();

    // The make-up gain ramps from unity over 50 ms: silence first, as a render does.
    const auto lead = static_cast<int> (0.05 * fs) + 512;
    // The programme is followed by the processor's latency, so its delayed end still lands in the
    // buffer, plus one more block to flush the look-ahead.
    const auto total = lead + programme.getNumSamples() + p.getLatencySamples() + 512;
    // Rounded up to whole 512-sample blocks, e.g. a total of 1000 gives (1000 + 511) / 512 * 512 =
    // 1024.
    juce::AudioBuffer<float> out (channels, (total + 511) / 512 * 512);
    out.clear();
    for (int ch = 0; ch < channels; ++ch)
        out.copyFrom (ch, lead, programme, ch, 0, programme.getNumSamples());
    instance->process (out);

    Reading r;
    // Computed in float because the count below compares for exact equality, so only samples
    // sitting precisely on this value count.
    const auto ceiling = std::pow (10.0f, ceilingDb / 20.0f);
    std::vector<std::vector<float>> planar (static_cast<size_t> (channels));
    auto* st = ebur128_init (static_cast<unsigned> (channels), static_cast<unsigned long> (fs), EBUR128_MODE_TRUE_PEAK);
    // ebur128_destroy takes a pointer to the pointer, hence the lambda deleter; the state is freed
    // on every return path.
    std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> owner (st, [] (ebur128_state* s) { ebur128_destroy (&s); });
    // libebur128 takes interleaved frames, while FineTruePeak reads the planar per-channel copies
    // filled alongside.
    std::vector<float> frames (static_cast<size_t> (out.getNumSamples() * channels));
    for (int i = 0; i < out.getNumSamples(); ++i)
        for (int ch = 0; ch < channels; ++ch)
        {
            const auto x = out.getSample (ch, i);
            frames[static_cast<size_t> (i * channels + ch)] = x;
            planar[static_cast<size_t> (ch)].push_back (x);
            r.clamped += std::abs (x) == ceiling ? 1 : 0;
        }
    ebur128_add_frames_float (st, frames.data(), static_cast<size_t> (out.getNumSamples()));
    double peak = 0.0;
    for (int ch = 0; ch < channels; ++ch)
    {
        double v = 0.0;
        // True peak is reported per channel in linear units; the loudest channel decides the
        // reading.
        ebur128_true_peak (st, static_cast<unsigned> (ch), &v);
        peak = std::max (peak, v);
    }
    r.bs1770Db = toDb (peak) - ceilingDb;
    r.fineDb = toDb (FineTruePeak().read (planar)) - ceilingDb;
    return r;
}

TEST (TruePeakMode, HoldsTheCeilingOnTheDemoDrivenEighteenDecibelsIn)
{
    struct Case
    {
        double fs;
        int channels;
        float ceilingDb;
    };
    // Each case differs from 48 kHz stereo at -1 dBTP in one respect only: the rate, the channel
    // count or the ceiling.
    const Case cases[] = { { 44100.0, 2, -1.0f }, { 48000.0, 2, -1.0f }, { 96000.0, 2, -1.0f }, { 48000.0, 1, -1.0f },
                           { 48000.0, 2, -3.0f }, { 48000.0, 2, 0.0f } };
    for (const auto& c : cases)
    {
        const auto what = std::to_string (static_cast<int> (c.fs)) + " Hz, " + std::to_string (c.channels)
            + " ch, ceiling " + std::to_string (c.ceilingDb) + " dBTP";
        int latencyTruePeak = 0, latencyClassic = 0;
        const auto truePeak = drive (1, c.fs, c.channels, c.ceilingDb, &latencyTruePeak);
        const auto classic = drive (0, c.fs, c.channels, c.ceilingDb, &latencyClassic);

        // The 16x reading gets a wider margin than the BS.1770 one.
        EXPECT_LE (truePeak.bs1770Db, 0.1) << what << ": BS.1770 reads " << truePeak.bs1770Db << " dB over";
        EXPECT_LE (truePeak.fineDb, 0.3) << what << ": the 16x reading is " << truePeak.fineDb << " dB over";
        EXPECT_EQ (truePeak.clamped, 0) << what << ": the final clamp acted";
        // The classic mode must overshoot by more than the same 0.1 dB, or the case cannot tell
        // the modes apart.
        EXPECT_GT (classic.bs1770Db, 0.1) << what << ": the classic limiter held this too; the case shows nothing";
        EXPECT_EQ (latencyTruePeak, latencyClassic) << what << ": a host would have to re-align the track";
        RecordProperty (what, "true peak " + std::to_string (truePeak.bs1770Db) + " / " + std::to_string (truePeak.fineDb)
                                  + " dB, classic " + std::to_string (classic.bs1770Db) + " / "
                                  + std::to_string (classic.fineDb) + " dB, classic clamped "
                                  + std::to_string (classic.clamped));
    }
}
} // namespace
