/*
 * Tests the output stages after a learn: the tilt shelves, make-up gain and its 50 ms ramp, an
 * exact null at intensity 0, the ceiling, the analysis tap, bypass, latency, and a layout changed
 * without preparing again. Chain wraps an OfflineInstance and its linked processor, and tests set
 * learned values with setLearned instead of running a learn. Output lags input by the look-ahead,
 * so comparisons shift indices by it.
 */
#include "offline/OfflineInstance.h"
#include "support/CookbookResponse.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

namespace
{
using namespace zor::test;

constexpr double fs = 48000.0;
// 0.002 s × 48 000 = 96 samples.
constexpr int lookahead = 96; // 2 ms at 48 kHz

struct Chain
{
    // As in Learner, instance must be declared before processor, which refers into it.
    explicit Chain (int channels = 2, double rate = fs, int blockSize = 512)
        : instance (zor::host::OfflineInstance::linkedIn (channels, rate, blockSize))
        , processor (instance->linked())
    {
    }

    // Processes the whole input in blocks and returns the output.
    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& input)
    {
        // Processes a copy in place so the caller's input stays unchanged for comparison.
        juce::AudioBuffer<float> output (input);
        instance->process (output);
        return output;
    }

    std::unique_ptr<zor::host::OfflineInstance> instance;
    VeskaProcessor& processor;
};

// RMS over n samples from start, summed in double.
double rms (const juce::AudioBuffer<float>& b, int ch, int start, int n)
{
    double sum = 0.0;
    for (int i = start; i < start + n; ++i)
        sum += (double) b.getSample (ch, i) * b.getSample (ch, i);
    return std::sqrt (sum / n);
}

TEST (OutputStage, TiltShapesTheSpectrumLikeTheTwoShelves)
{
    struct Case
    {
        float tiltDb, intensity;
        double frequency;
    };
    const Case cases[] = {
        { 8.0f, 100.0f, 50.0 },    { 8.0f, 100.0f, 12000.0 }, { 8.0f, 100.0f, 1000.0 }, { -6.0f, 50.0f, 50.0 },
        { -6.0f, 50.0f, 12000.0 }, { 0.0f, 100.0f, 50.0 },    { 8.0f, 0.0f, 12000.0 },
    };
    for (const auto& c : cases)
    {
        Chain chain;
        chain.instance->setParameter ("intensity", c.intensity);
        setLearned (chain.processor, 0.0f, c.tiltDb);
        // -40 dBFS stays far below the compressor's knee and the ceiling.
        const auto input = tones (2, 48000, fs, { { c.frequency, 0.01f } });
        const auto output = chain.run (input);

        // The tilt is scaled by intensity and split in half: a low shelf at 250 Hz by −t/2 and a
        // high shelf at 4 kHz by +t/2. For example, −6 dB at 50% gives t = −3, so +1.5 dB low and
        // −1.5 dB high. At 0% the response is flat.
        const double t = c.intensity / 100.0 * c.tiltDb;
        const auto expected =
            std::abs (cookbookResponse (Section::lowShelf, 250.0, -t / 2, 1 / 1.414, c.frequency, fs)
                      * cookbookResponse (Section::highShelf, 4000.0, t / 2, 1 / 1.414, c.frequency, fs));
        // Measured over the second half, after settling. The input window starts lookahead samples
        // earlier so that both windows hold the same signal.
        const auto measured = rms (output, 0, 24000, 24000) / rms (input, 0, 24000 - lookahead, 24000);
        EXPECT_NEAR (20 * std::log10 (measured), 20 * std::log10 (expected), 0.02)
            << "tilt " << c.tiltDb << " at " << c.intensity << "% and " << c.frequency << " Hz";
    }
}

TEST (OutputStage, MakeUpGainSettlesAtTheScaledLearnedValue)
{
    struct Case
    {
        float gainDb, intensity;
        double expected;
    };
    // Expected = 10^(gain × intensity/100 / 20): 6 dB at 50% is 3 dB, 1.41254; 6 dB at 100% is
    // 1.99526; −12 dB is 0.251189. −150 dB gives about 3e-8, inside the 1e-5 tolerance of 0.
    const Case cases[] = { { 6.0f, 50.0f, 1.41254 },
                           { 6.0f, 100.0f, 1.99526 },
                           { -12.0f, 100.0f, 0.251189 },
                           { 18.0f, 0.0f, 1.0 },
                           { -150.0f, 100.0f, 0.0 } };
    for (const auto& c : cases)
    {
        Chain chain;
        chain.instance->setParameter ("intensity", c.intensity);
        setLearned (chain.processor, c.gainDb, 0.0f);
        // A restore holds the gain within a learn's limits; the stage's floor far below is reached directly.
        chain.processor.computedGainDb.store (c.gainDb);
        // 9600 samples are 200 ms of DC, far beyond the 50 ms ramp, so the last sample shows the
        // settled gain.
        juce::AudioBuffer<float> dc (2, 9600);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (dc.getWritePointer (ch), 0.001f, 9600);
        const auto out = chain.run (dc);
        EXPECT_NEAR (out.getSample (0, 9599) / 0.001, c.expected, 1e-5) << c.gainDb << " dB at " << c.intensity << "%";
    }
}

TEST (OutputStage, GainRampsOverFiftyMilliseconds)
{
    Chain chain;
    setLearned (chain.processor, 6.0f, 0.0f);
    chain.instance->setParameter ("intensity", 0.0f);
    juce::AudioBuffer<float> dc (2, 4800);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (dc.getWritePointer (ch), 0.001f, 4800);
    // A first run at intensity 0 settles the gain at 1, so the second run starts the ramp from
    // there.
    chain.run (dc);

    chain.instance->setParameter ("intensity", 100.0f);
    const auto out = chain.run (dc);
    // 2400 linear steps from 1 to 2 (+6.02 dB), seen through the look-ahead delay.
    const double target = std::pow (10.0, 6.0 / 20.0);
    // 50 ms at 48 kHz is 2400 samples. Step 1200 expects 1 + 0.995 × 0.5 ≈ 1.498, and step 3000
    // holds at the target. Sample lookahead + step − 1 is where step number step leaves the delay.
    for (const int step : { 1, 600, 1200, 2400, 3000 })
    {
        const double expected = 1.0 + (target - 1.0) * std::min (step, 2400) / 2400.0;
        EXPECT_NEAR (out.getSample (0, lookahead + step - 1) / 0.001, expected, 1e-4) << "ramp step " << step;
    }
}

TEST (OutputStage, NullWithIntensityZeroIsTheInputDelayed)
{
    for (const int channels : { 1, 2 })
    {
        // A 333-sample block does not divide 48 000, so the last block is partial.
        Chain chain (channels, fs, 333);
        chain.instance->setParameter ("intensity", 0.0f);
        chain.instance->setParameter ("ceiling", 0.0f);
        // A learned gain and tilt that must have no effect at intensity 0.
        setLearned (chain.processor, 12.0f, -5.0f);
        // Peaks near -23 dBFS: under the compressor's knee, far under the ceiling.
        const auto input = tones (channels, 48000, fs, { { 97.0, 0.03f }, { 1234.0, 0.02f }, { 9000.0, 0.02f } });
        const auto output = chain.run (input);
        for (int ch = 0; ch < channels; ++ch)
        {
            // The delay starts empty, so the first 96 samples are exact zeros. After that the
            // output must equal the input bit for bit.
            for (int i = 0; i < lookahead; ++i)
                ASSERT_EQ (output.getSample (ch, i), 0.0f) << "ch " << ch << " sample " << i;
            for (int i = lookahead; i < input.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (ch, i), input.getSample (ch, i - lookahead))
                    << channels << " channels, ch " << ch << " sample " << i;
        }
    }
}

TEST (OutputStage, NothingLeavesAboveTheCeiling)
{
    std::mt19937 rng (99);
    // 20·log10(4) ≈ 12 dB.
    std::normal_distribution<float> gauss (0.0f, 4.0f); // about +12 dB
    struct Case
    {
        const char* name;
        std::function<float (int, int)> sample; // (channel, index)
    };
    // Among the cases, a spike of 50 is about +34 dB, the burst tests a limiter waking from
    // silence, and the alternating case sits at Nyquist.
    const Case cases[] = {
        { "full-scale square", [] (int, int i) { return (i / 24) % 2 ? 1.0f : -1.0f; } },
        { "noise at +12 dB", [&] (int, int) { return gauss (rng); } },
        { "DC at +6 dB", [] (int, int) { return 2.0f; } },
        { "single spike", [] (int, int i) { return i == 5000 ? 50.0f : 0.0f; } },
        { "burst after silence",
          [] (int ch, int i)
          { return i < 20000 ? 0.0f : (ch ? -3.0f : 3.0f) * std::sin (static_cast<float> (i) * 0.7f); } },
        { "alternating full scale", [] (int, int i) { return i % 2 ? 1.0f : -1.0f; } },
    };
    for (const auto& c : cases)
        for (const float ceiling : { -3.0f, -1.0f, 0.0f })
        {
            // 441-sample blocks do not divide the 30 000 samples.
            Chain chain (2, fs, 441);
            chain.instance->setParameter ("ceiling", ceiling);
            // The largest learned gain and tilt push hardest into the ceiling.
            setLearned (chain.processor, 18.0f, 8.0f);
            juce::AudioBuffer<float> input (2, 30000);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < input.getNumSamples(); ++i)
                    input.setSample (ch, i, c.sample (ch, i));
            const auto output = chain.run (input);
            // Linear limit: −3 dB ≈ 0.708, −1 dB ≈ 0.891, 0 dB = 1.
            const auto limit = std::pow (10.0f, ceiling / 20.0f);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < output.getNumSamples(); ++i)
                    ASSERT_LE (std::abs (output.getSample (ch, i)), limit)
                        << c.name << ", ceiling " << ceiling << ", ch " << ch << " sample " << i;
        }
}

TEST (OutputStage, TapHoldsTheMonoMixOfWhatLeaves)
{
    for (const int channels : { 1, 2 })
    {
        Chain chain (channels, fs, 500);
        const auto input = tones (channels, 5000, fs, { { 440.0, 0.5f } }, 0.1f);
        const auto output = chain.run (input);
        // writeIndex counts every sample written, 5000 here.
        EXPECT_EQ (chain.processor.tap.writeIndex.load(), 5000u);

        float snapshot[zor::AnalysisTap::snapshotSize];
        chain.processor.tap.snapshot (snapshot);
        const int second = channels > 1 ? 1 : 0;
        // The first 2048 snapshot values must equal the last 2048 outputs (2952 to 4999), averaged
        // over two channels. With mono, channel 0 is averaged with itself.
        for (int k = 0; k < 2048; ++k)
        {
            const int i = 2952 + k;
            ASSERT_EQ (snapshot[k], (output.getSample (0, i) + output.getSample (second, i)) * 0.5f)
                << channels << " channels, snapshot " << k;
        }
    }
}

TEST (OutputStage, BypassFreezesEveryStage)
{
    const auto input = tones (2, 48000, fs, { { 60.0, 0.9f }, { 5000.0, 0.5f } });
    // Two chains with the same settings. Only one sees the bypassed segment.
    Chain withPause, without;
    for (auto* chain : { &withPause, &without })
        setLearned (chain->processor, 9.0f, 4.0f);

    // The segments come from separate parts of the input, so the chains meet new signal after the
    // pause.
    juce::AudioBuffer<float> first (2, 12000), paused (2, 7000), rest (2, 12000);
    first.copyFrom (0, 0, input, 0, 0, 12000);
    first.copyFrom (1, 0, input, 1, 0, 12000);
    paused.copyFrom (0, 0, input, 0, 20000, 7000);
    paused.copyFrom (1, 0, input, 1, 20000, 7000);
    rest.copyFrom (0, 0, input, 0, 30000, 12000);
    rest.copyFrom (1, 0, input, 1, 30000, 12000);

    withPause.run (first);
    without.run (first);
    const auto tapBefore = withPause.processor.tap.writeIndex.load();
    const auto lufsBefore = withPause.processor.outputLufs.load();

    withPause.instance->setParameter ("bypass", 1.0f);
    const auto bypassed = withPause.run (paused);
    for (int i = 0; i < paused.getNumSamples(); ++i)
        ASSERT_EQ (bypassed.getSample (1, i), paused.getSample (1, i)) << "bypassed sample " << i;
    EXPECT_EQ (withPause.processor.tap.writeIndex.load(), tapBefore) << "the tap stands still";
    // Output loudness keeps metering while bypassed, so it changes.
    EXPECT_NE (withPause.processor.outputLufs.load(), lufsBefore) << "OUT LUFS follows the unprocessed signal";

    withPause.instance->setParameter ("bypass", 0.0f);
    // Bit-identical output after bypass shows that the paused segment changed no stage state.
    const auto a = withPause.run (rest), b = without.run (rest);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < rest.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << "after bypass, ch " << ch << " sample " << i;
}

TEST (OutputStage, LatencyIsTheLookAhead)
{
    struct Case
    {
        double rate;
        int latency;
    };
    // 44 100 × 0.002 = 88.2 gives 88. At 2000 Hz, 2 ms would be 4 samples, yet 8 is expected.
    const Case cases[] = { { 44100.0, 88 }, { 48000.0, 96 }, { 96000.0, 192 }, { 192000.0, 384 }, { 2000.0, 8 } };
    for (const auto& c : cases)
    {
        Chain chain (2, c.rate);
        EXPECT_EQ (chain.processor.getLatencySamples(), c.latency) << c.rate;
    }
}
} // namespace

// A host that switches a prepared stereo instance to mono without preparing it
// again gets the stages one after the other instead of the interleaved runs;
// both must hear the same thing. Tap and meter included.
TEST (OutputStage, LayoutChangedWithoutPrepareProcessesAsAPreparedOne)
{
    // One processor set up as mono from the start, the other prepared as stereo and then switched
    // to mono without preparing again. setLayout reports whether the layout was taken.
    Chain prepared (1);
    VeskaProcessor switched;
    ASSERT_TRUE (setLayout (switched, 2));
    switched.prepareToPlay (fs, 512);
    ASSERT_TRUE (setLayout (switched, 1));
    for (auto* p : { &prepared.processor, &switched })
        setLearned (*p, 9.0f, -5.0f);

    const auto input = tones (1, 30000, fs, { { 70.0, 0.6f }, { 3000.0, 0.3f } }, 0.2f);
    juce::AudioBuffer<float> a (input), b (input);
    juce::MidiBuffer midi;
    std::mt19937 rng (7);
    // Seeded random sizes from 1 to 900, so block edges never fall on a pattern.
    std::uniform_int_distribution<int> sizes (1, 900);
    for (int start = 0, n = 0; start < input.getNumSamples(); start += n)
    {
        n = std::min (sizes (rng), input.getNumSamples() - start);
        // Views into a and b at offset start, so each processBlock writes its result straight into
        // the whole-signal buffers.
        juce::AudioBuffer<float> blockA (a.getArrayOfWritePointers(), 1, start, n);
        juce::AudioBuffer<float> blockB (b.getArrayOfWritePointers(), 1, start, n);
        prepared.processor.processBlock (blockA, midi);
        switched.processBlock (blockB, midi);
        // Output loudness must match exactly after every block, not only at the end.
        ASSERT_EQ (prepared.processor.outputLufs.load(), switched.outputLufs.load()) << "after sample " << start;
    }
    for (int i = 0; i < input.getNumSamples(); ++i)
        ASSERT_EQ (a.getSample (0, i), b.getSample (0, i)) << "sample " << i;

    float tapA[zor::AnalysisTap::snapshotSize], tapB[zor::AnalysisTap::snapshotSize];
    prepared.processor.tap.snapshot (tapA);
    switched.tap.snapshot (tapB);
    // The tap contents must also be identical.
    EXPECT_TRUE (std::equal (std::begin (tapA), std::end (tapA), std::begin (tapB)));
}
