/*
 * Compares measureTimeline with libebur128. The reference is fed the same audio in 100 ms steps
 * and records short-term loudness and the per-step true peak after each one, plus the whole-file
 * true peak at the end. One test checks that short-term loudness matches step by step for three
 * programmes with different rates and channel counts, and that the true-peak series stays empty
 * when the third argument is false. The other places one spike and checks that the per-step true
 * peak shows it in its own step and matches the reference in the others.
 */
#include "measure/Timeline.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

struct Ebur128Deleter
{
    // ebur128_destroy takes the address of the pointer; the unique_ptr owns the state, so every
    // return path frees it.
    void operator() (ebur128_state* st) const noexcept { ebur128_destroy (&st); }
};
using Ebur128 = std::unique_ptr<ebur128_state, Ebur128Deleter>;

// Channels of `seconds` with sample n of channel c from `sample`.
juce::AudioBuffer<float> programme (double fs, int channels, double seconds,
                                    const std::function<float (int channel, int n)>& sample)
{
    // Rounding gives exact frame counts, for example 9.0 s at 48 kHz is 432000 frames.
    juce::AudioBuffer<float> audio (channels, static_cast<int> (std::lround (seconds * fs)));
    for (int ch = 0; ch < channels; ++ch)
        for (int n = 0; n < audio.getNumSamples(); ++n)
            audio.setSample (ch, n, sample (ch, n));
    return audio;
}

// libebur128 fed one 100 ms step at a time: its short-term loudness after each
// step, and the true peak that became known during it.
struct Reference
{
    // One entry per whole step fed; stepPeaksDbtp holds the largest channel's previous-call true
    // peak in dB.
    std::vector<double> shortTerm, stepPeaksDbtp;
    double truePeakDbtp = 0.0;
};

Reference reference (const juce::AudioBuffer<float>& audio, double fs)
{
    const auto channels = audio.getNumChannels();
    Ebur128 st (ebur128_init (static_cast<unsigned> (channels), static_cast<unsigned long> (fs),
                              EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK));
    Reference r;
    // A tenth of the rate rounded to the nearest frame: 48000 gives 4800, 44100 gives (44100 + 5)
    // / 10 = 4410, 96000 gives 9600.
    const auto step = static_cast<int> ((static_cast<unsigned long> (fs) + 5) / 10);
    std::vector<float> frames (static_cast<size_t> (step * channels));
    double whole = 0.0;
    // Only whole steps are fed and any partial step at the end is dropped, so 7.0 s at 44.1 kHz
    // (308700 frames) yields 70 entries, and the test requires the same count from
    // measureTimeline.
    for (int at = 0; at + step <= audio.getNumSamples(); at += step)
    {
        for (int i = 0; i < step; ++i)
            for (int ch = 0; ch < channels; ++ch)
                frames[static_cast<size_t> (i * channels + ch)] = audio.getSample (ch, at + i);
        ebur128_add_frames_float (st.get(), frames.data(), static_cast<size_t> (step));
        double lufs = 0.0, peak = 0.0;
        ebur128_loudness_shortterm (st.get(), &lufs);
        r.shortTerm.push_back (lufs);
        for (int ch = 0; ch < channels; ++ch)
        {
            double p = 0.0;
            // prev_true_peak covers only the most recent add call, which here is this step.
            ebur128_prev_true_peak (st.get(), static_cast<unsigned> (ch), &p);
            peak = std::max (peak, p);
        }
        // A silent step gives log10(0), which is negative infinity.
        r.stepPeaksDbtp.push_back (20.0 * std::log10 (peak));
    }
    for (int ch = 0; ch < channels; ++ch)
    {
        double p = 0.0;
        // The whole-file peak is the largest over channels, as for the steps.
        ebur128_true_peak (st.get(), static_cast<unsigned> (ch), &p);
        whole = std::max (whole, p);
    }
    r.truePeakDbtp = 20.0 * std::log10 (whole);
    return r;
}

TEST (Timeline, ShortTermLoudnessReadsAsLibebur128AfterEveryStep)
{
    struct Case
    {
        const char* name;
        double fs;
        int channels;
        double seconds;
        std::function<float (int, int)> sample;
    };
    std::mt19937 rng (5);
    std::normal_distribution<float> gauss (0.0f, 1.0f);
    const Case cases[] = {
        { "a tone 18 LU louder after 5 s", 48000.0, 2, 9.0,
          [] (int ch, int n)
          {
              // Frame 240000 is 5 s at 48 kHz; going from 0.03 to 0.24 is ×8, about 18.06 dB,
              // hence "18 LU louder".
              const auto a = n < 240000 ? 0.03f : 0.24f;
              return a * static_cast<float> (std::sin (2.0 * pi * 997.0 * n / 48000.0 + ch));
          } },
        { "noise in bursts, mono at 44.1 kHz", 44100.0, 1, 7.0,
          [&] (int, int n) { return (n / 22050) % 3 == 0 ? 0.2f * gauss (rng) : 0.01f * gauss (rng); } },
        { "silence, then a tone", 96000.0, 2, 5.0,
          [] (int, int n) { return n < 192000 ? 0.0f : 0.5f * static_cast<float> (std::sin (2.0 * pi * n / 96.0)); } },
    };
    for (const auto& c : cases)
    {
        const auto audio = programme (c.fs, c.channels, c.seconds, c.sample);
        // false asks for short-term loudness only, which is why the true-peak series must come
        // back empty.
        const auto ours = zor::host::measureTimeline (audio, c.fs, false);
        const auto theirs = reference (audio, c.fs);
        ASSERT_EQ (ours.shortTermLufs.size(), theirs.shortTerm.size()) << c.name;
        EXPECT_TRUE (ours.truePeakDbtp.empty()) << c.name;
        for (size_t i = 0; i < theirs.shortTerm.size(); ++i)
        {
            // Where libebur128 reads infinity (a silent window), ours must read negative infinity;
            // elsewhere both must agree within 0.001 LU.
            if (std::isinf (theirs.shortTerm[i]))
                EXPECT_TRUE (std::isinf (ours.shortTermLufs[i]) && ours.shortTermLufs[i] < 0)
                    << c.name << ", step " << i;
            else
                EXPECT_NEAR (ours.shortTermLufs[i], theirs.shortTerm[i], 1e-3) << c.name << ", step " << i;
        }
    }
}

// Each step's true peak is where it happened: a spike shows in its own step,
// as loud as libebur128 reads it, and leaves the steps around it alone.
TEST (Timeline, TruePeakOfEachStepHoldsWhatHappenedInIt)
{
    constexpr double fs = 48000.0;
    // With 4800-frame steps, 112800 / 4800 = 23.5, so the spike lies mid-way through step 23.
    constexpr int spikeAt = 112800; // 2.35 s: step 23
    const auto audio = programme (fs, 2, 5.0,
                                  [] (int ch, int n)
                                  {
                                      if (n == spikeAt && ch == 1)
                                          return 0.9f;
                                      // The bed peaks at 0.1 (-20 dB) on both channels; the spike
                                      // sits in channel 1 only.
                                      return 0.1f * static_cast<float> (std::sin (2.0 * pi * 1000.0 * n / fs));
                                  });
    const auto ours = zor::host::measureTimeline (audio, fs, true);
    const auto theirs = reference (audio, fs);
    ASSERT_EQ (ours.truePeakDbtp.size(), theirs.stepPeaksDbtp.size());
    const auto loudest = std::max_element (ours.truePeakDbtp.begin(), ours.truePeakDbtp.end());
    EXPECT_EQ (loudest - ours.truePeakDbtp.begin(), 23);
    // The spike dominates the file, so its step must read libebur128's whole-file true peak within
    // 0.01 dB.
    EXPECT_NEAR (*loudest, theirs.truePeakDbtp, 0.01);
    // Steps 22 and 24 border the spike; they and more distant steps must match libebur128 step for
    // step within 0.05 dB.
    for (const auto step : { 5, 15, 22, 24, 40 })
        EXPECT_NEAR (ours.truePeakDbtp[static_cast<size_t> (step)], theirs.stepPeaksDbtp[static_cast<size_t> (step)],
                     0.05)
            << "step " << step;
}
} // namespace
