/*
 * Checks measureLoudness on stereo programmes at 48 kHz: a quiet 1 kHz bed gets spikes or
 * between-sample sine bursts added, and the returned figures are compared with the expected over
 * counts and times, sample and true peaks, the reading for silence and the start of the loudest
 * stretch. Each case builds fresh audio with bed, lets the case edit it, then sets only the
 * MeasureOptions field under test. The ceiling is kept in dB for the options and as a linear gain
 * so a sample can be placed exactly on it.
 */
#include "measure/LoudnessFigures.h"
#include "report/RenderReport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr double fs = 48000.0;
constexpr double ceilingDb = -1.0;
// Converts -1 dB to linear, about 0.891, so 0.99 spikes are over it and a sample set to this value
// sits exactly on it.
const auto ceiling = std::pow (10.0f, static_cast<float> (ceilingDb) / 20.0f);

// A quiet 1 kHz bed, stereo, with whatever the case adds on top.
juce::AudioBuffer<float> bed (double seconds, float level = 0.05f)
{
    // The length truncates to whole frames: 3.5 s gives 168000. The phase depends only on i, so
    // both channels carry the same sine.
    juce::AudioBuffer<float> audio (2, static_cast<int> (seconds * fs));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (
                ch, i, level * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / fs)));
    return audio;
}

void spike (juce::AudioBuffer<float>& audio, double seconds, float level)
{
    // Writes channel 1 only, with the frame clamped to the last one: 10.0 s in a 3.5 s bed lands
    // on frame 167999, which is why that case expects its over at 3.5 s.
    audio.setSample (1, std::min (static_cast<int> (seconds * fs), audio.getNumSamples() - 1), level);
}

// A quarter-rate sine at 45 degrees: every sample is at 0.707 of its peak, so
// the peak between the samples passes the ceiling while none of them does.
void betweenSamples (juce::AudioBuffer<float>& audio, int first, int count, float peak)
{
    // Overwrites channel 0 only, and the caller must keep first + count inside the buffer. With
    // peak 1.0 every sample is ±0.707, which is the -3.01 dBFS sample peak asserted in the second
    // test.
    for (int i = 0; i < count; ++i)
        audio.setSample (0, first + i,
                         peak
                             * static_cast<float> (std::sin (juce::MathConstants<double>::halfPi * i
                                                             + juce::MathConstants<double>::pi / 4)));
}

TEST (LoudnessFigures, CountsSeparateTruePeakOversAboveTheCeiling)
{
    // The edit applied to the bed, how many overs it must produce, and the time in seconds at
    // which each one must be reported.
    struct Case
    {
        const char* name;
        std::function<void (juce::AudioBuffer<float>&)> add;
        int expectedOvers;
        std::vector<double> expectedAt;
    };
    const Case cases[] = {
        { "nothing near the ceiling", [] (auto&) {}, 0, {} },
        { "a sample exactly at the ceiling", [] (auto& a) { spike (a, 1.0, ceiling); }, 0, {} },
        { "three single samples over it",
          [] (auto& a)
          {
              // The case expects the negative spike at 2 s to count as an over as well.
              spike (a, 1.0, 0.99f);
              spike (a, 2.0, -0.99f);
              spike (a, 3.0, 0.99f);
          },
          3,
          { 1.0, 2.0, 3.0 } },
        { "two samples 0.5 ms apart are one over",
          [] (auto& a)
          {
              // 1.0005 s is frame 48024, 24 frames after the first spike; the case expects both to
              // be reported as a single over at the first one's time.
              spike (a, 1.0, 0.99f);
              spike (a, 1.0005, 0.99f);
          },
          1,
          { 1.0 } },
        { "peaks between samples only", [] (auto& a) { betweenSamples (a, 96000, 96, 1.0f); }, 1, { 2.0 } },
        { "the very last sample", [] (auto& a) { spike (a, 10.0, 0.99f); }, 1, { 3.5 } },
        // Only the silence after the file brings these through the interpolator.
        { "peaks between the last samples",
          [] (auto& a) { betweenSamples (a, a.getNumSamples() - 3, 3, 1.2f); },
          1,
          { 3.5 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh bed at 0.05 (about -26 dBFS) lies far under the ceiling, so only the case's edit
        // can produce overs.
        auto audio = bed (3.5);
        c.add (audio);
        zor::host::MeasureOptions options;
        options.ceilingDb = ceilingDb;
        const auto figures = zor::host::measureLoudness (audio, fs, options);
        EXPECT_EQ (figures.overs, c.expectedOvers)
            << "true peak " << figures.truePeakDbtp << " dBTP, sample peak " << figures.samplePeakDbfs << " dBFS";
        // A size mismatch ends the test here, so the loop below never reads past the end of
        // overSeconds; the 0.001 s tolerance is 48 frames.
        ASSERT_EQ (figures.overSeconds.size(), c.expectedAt.size());
        for (size_t i = 0; i < c.expectedAt.size(); ++i)
            EXPECT_NEAR (figures.overSeconds[i], c.expectedAt[i], 0.001);
    }
}

TEST (LoudnessFigures, TruePeakSeesBetweenSamplesAndSilenceHasNoLoudness)
{
    auto audio = bed (3.0, 0.0f);
    // With a zero-level bed, the 96-frame burst at 1 s is the only signal, so both peak readings
    // come from it.
    betweenSamples (audio, 48000, 96, 1.0f);
    const auto figures = zor::host::measureLoudness (audio, fs);
    EXPECT_NEAR (figures.samplePeakDbfs, -3.01, 0.01);
    // The true peak should recover the sine's full 1.0, about 3 dB above any of its samples.
    EXPECT_NEAR (figures.truePeakDbtp, 0.0, 0.3) << "the sine's own peak";

    const auto silent = zor::host::measureLoudness (bed (3.0, 0.0f), fs);
    // Silence must read as negative infinity both for integrated loudness and for true peak.
    EXPECT_TRUE (std::isinf (silent.integratedLufs) && silent.integratedLufs < 0) << silent.integratedLufs;
    EXPECT_TRUE (std::isinf (silent.truePeakDbtp) && silent.truePeakDbtp < 0) << silent.truePeakDbtp;
    // The JSON built by toJson from a default-constructed argument must not contain "inf" in any
    // letter case.
    const auto json = juce::JSON::toString (zor::host::toJson ({}));
    EXPECT_FALSE (json.containsIgnoreCase ("inf")) << json;
}

TEST (LoudnessFigures, FindsTheLoudestStretch)
{
    struct Case
    {
        // All in seconds: where the 20× louder part starts, how long it lasts, and how long the
        // whole file is.
        double loudAt, loudFor, fileSeconds;
        double earliest, latest; // where the stretch may start
    };
    const Case cases[] = {
        { 3.0, 1.5, 8.0, 3.0, 3.0 }, // exactly the loud part
        { 0.0, 1.5, 8.0, 0.0, 0.0 }, // at the very start
        { 6.5, 1.5, 8.0, 6.5, 6.5 }, // ending with the file
        { 2.0, 4.0, 8.0, 2.0, 4.5 }, // longer than the stretch: anywhere inside it
        { 0.0, 1.0, 1.0, 0.0, 0.0 }, // a file shorter than the stretch
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.loudAt);
        auto audio = bed (c.fileSeconds, 0.01f);
        for (int ch = 0; ch < 2; ++ch)
            audio.applyGain (ch, static_cast<int> (c.loudAt * fs), static_cast<int> (c.loudFor * fs), 20.0f);
        zor::host::MeasureOptions options;
        options.findLoudestSeconds = 1.5;
        const auto figures = zor::host::measureLoudness (audio, fs, options);
        // loudestStart is in frames, so dividing by fs gives seconds; with a 2–6 s loud part, a
        // 1.5 s stretch may start anywhere from 2.0 to 4.5 s.
        const auto start = figures.loudestStart / fs;
        // 0.1 s of slack on each side of the allowed range.
        EXPECT_TRUE (start >= c.earliest - 0.1 && start <= c.latest + 0.1)
            << "starts at " << start << " s, " << figures.loudestLufs << " LUFS";
    }
}
} // namespace
