/*
 * Drives the processor and the built bundle as a careless host might, and checks every output
 * sample against the ceiling. Each test makes loud blocks with hotBlock, runs them through
 * processBlock, and hands the result to judge; expectClean turns judge's counts into failures
 * labelled with the case. The processor tests vary sample rate, channel count and block size, call
 * prepareToPlay and setLayout out of order or not at all, and restore state from a second thread
 * while blocks run. The last test repeats odd rates and sizes through the bundle's client layer.
 */
#include "bundle/Vst3Bundle.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using namespace zor::test;

// Counts of bad samples found by judge, and the largest magnitude seen, which expectClean prints
// only when a sample crosses the ceiling.
struct Check
{
    int nonFinite = 0, subnormal = 0, overCeiling = 0;
    float worst = 0.0f;
};

// Normal programme in, and what came out judged against the ceiling.
Check judge (const juce::AudioBuffer<float>& out, int channels, float ceilingDb)
{
    Check c;
    // The ceiling in dB as a linear magnitude: -1 dB gives 10^(-1/20), about 0.891, so any |y|
    // above that counts as over.
    const auto limit = std::pow (10.0f, ceilingDb / 20.0f);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            const auto y = out.getSample (ch, i);
            // A NaN is counted only here, since comparing it with the limit is false; an infinity
            // is counted here and as over the ceiling.
            c.nonFinite += std::isfinite (y) ? 0 : 1;
            // Subnormals fail on their own, though they are tiny and well under the ceiling.
            c.subnormal += std::fpclassify (y) == FP_SUBNORMAL ? 1 : 0;
            c.overCeiling += std::abs (y) > limit ? 1 : 0;
            // worst starts at zero, so a block of zero samples leaves every count and worst at
            // zero and passes.
            c.worst = std::max (c.worst, std::abs (y));
        }
    return c;
}

// Loud enough to keep the limiter busy: +6 dB of learned gain on a hot programme.
juce::AudioBuffer<float> hotBlock (int channels, int samples, double rate, unsigned seed)
{
    // Both partials scale with the rate, so they stay below Nyquist at every rate tried: at 48 kHz
    // they sit near 495 Hz and 5275 Hz.
    return tones (channels, samples, rate, { { rate / 97.0, 0.7f }, { rate / 9.1, 0.4f } }, 0.2f, seed);
}

// EXPECT rather than ASSERT, so one bad block does not stop the remaining rates and sizes; `what`
// names the case in every message.
void expectClean (const Check& c, const std::string& what)
{
    EXPECT_EQ (c.nonFinite, 0) << what;
    EXPECT_EQ (c.subnormal, 0) << what;
    EXPECT_EQ (c.overCeiling, 0) << what << ", worst " << c.worst;
}

TEST (HostileHost, AnyRateAndBlockSizeGivesCleanOutput)
{
    // Common rates, rates far outside them, and rates with fractional parts, from 1234.5678 Hz to
    // 384 kHz.
    const double rates[] = { 8000.0,   11025.0,  22050.0,  44100.0,   48000.0,   88200.0,  96000.0,
                             176400.0, 192000.0, 384000.0, 1234.5678, 12345.678, 123456.78 };
    // Size 0 sends an empty block through processBlock; 8192 is sixteen times the 512 prepared
    // below.
    const int blockSizes[] = { 0, 1, 17, 512, 8192 };
    for (const auto rate : rates)
        for (const auto channels : { 1, 2 })
        {
            // A fresh processor for each rate and width, so nothing left by one case can hide a
            // failure in the next.
            VeskaProcessor p;
            ASSERT_TRUE (setLayout (p, channels));
            setParam (p, "ceiling", -1.0f);
            // Prepared once for 512 samples; the blocks then run from 0 to 8192 samples with no
            // new prepare.
            p.prepareToPlay (rate, 512);
            // Learning starts before the first block, so every check covers output while a learn
            // is under way.
            p.startLearning();
            // The seed rises with each block, so three rounds of five sizes use seeds 1 to 15 and
            // no two blocks match.
            unsigned seed = 1;
            for (int round = 0; round < 3; ++round)
                for (const auto size : blockSizes)
                {
                    auto block = hotBlock (channels, size, rate, seed++);
                    juce::MidiBuffer midi;
                    p.processBlock (block, midi);
                    expectClean (judge (block, channels, -1.0f),
                                 std::to_string (rate) + " Hz, " + std::to_string (channels) + " ch, block "
                                     + std::to_string (size));
                }
            // The atomics the processor exposes must stay finite as well as the audio.
            EXPECT_TRUE (std::isfinite (p.outputLufs.load())) << rate;
            EXPECT_TRUE (std::isfinite (p.computedGainDb.load())) << rate;
            EXPECT_TRUE (std::isfinite (p.computedTiltDb.load())) << rate;
        }
}

TEST (HostileHost, CallsOutOfTheUsualOrder)
{
    struct Case
    {
        const char* name;
        std::function<void (VeskaProcessor&)> abuse;
    };
    // Always 512-sample blocks at 48 kHz with seed 7, whatever rate or size the abuse prepared
    // for.
    auto process = [] (VeskaProcessor& p, int channels, int samples)
    {
        auto block = hotBlock (channels, samples, 48000.0, 7);
        juce::MidiBuffer midi;
        p.processBlock (block, midi);
        return block;
    };
    // "process before any prepare" leaves the processor unprepared; "block 8x larger" prepares for
    // 64 samples, so each 512-sample block is eight times that.
    const Case cases[] = {
        { "process before any prepare", [] (VeskaProcessor&) {} },
        { "prepare twice", [] (VeskaProcessor& p) { p.prepareToPlay (48000.0, 512), p.prepareToPlay (48000.0, 512); } },
        { "block 8x larger than prepared", [] (VeskaProcessor& p) { p.prepareToPlay (48000.0, 64); } },
        { "mono then stereo",
          [] (VeskaProcessor& p)
          {
              setLayout (p, 1);
              p.prepareToPlay (48000.0, 512);
              setLayout (p, 2);
              p.prepareToPlay (48000.0, 512);
          } },
        { "stereo then mono without a new prepare",
          [] (VeskaProcessor& p)
          {
              // Prepared in the default layout and only then narrowed to mono, so processBlock
              // sees a width that prepareToPlay never saw.
              p.prepareToPlay (48000.0, 512);
              setLayout (p, 1);
          } },
        { "zero sample rate", [] (VeskaProcessor& p) { p.prepareToPlay (0.0, 512); } },
        { "negative sample rate", [] (VeskaProcessor& p) { p.prepareToPlay (-44100.0, 512); } },
        { "NaN sample rate", [] (VeskaProcessor& p) { p.prepareToPlay (std::nan (""), 512); } },
    };
    for (const auto& c : cases)
    {
        VeskaProcessor p;
        setParam (p, "ceiling", -1.0f);
        c.abuse (p);
        // Blocks take whatever width the abuse left, so the cases that end in mono get one-channel
        // blocks.
        const auto channels = p.getTotalNumOutputChannels();
        // Twenty rounds give any state the abuse left unsettled time to show up as bad output.
        for (int round = 0; round < 20; ++round)
            expectClean (judge (process (p, channels, 512), channels, -1.0f), c.name);
        EXPECT_TRUE (std::isfinite (p.outputLufs.load())) << c.name;
    }
}

TEST (HostileHost, StateRestoredWhileProcessing)
{
    // The source exists only to produce a saved state; its ceiling equals the one judged below, so
    // no restore moves the ceiling the blocks are held to.
    VeskaProcessor source;
    setParam (source, "ceiling", -2.0f);
    juce::MemoryBlock state;
    source.getStateInformation (state);

    VeskaProcessor p;
    setParam (p, "ceiling", -2.0f);
    p.prepareToPlay (48000.0, 256);
    std::atomic<bool> done { false };
    std::thread restorer (
        [&]
        {
            // 300 restores back to back race against processBlock on this thread.
            for (int i = 0; i < 300; ++i)
                p.setStateInformation (state.getData(), (int) state.getSize());
            done = true;
        });
    int blocks = 0;
    // Processing goes on until the restorer finishes, and for at least 100 blocks if it finishes
    // sooner.
    while (! done.load() || blocks < 100)
    {
        auto block = hotBlock (2, 256, 48000.0, (unsigned) blocks);
        juce::MidiBuffer midi;
        p.processBlock (block, midi);
        expectClean (judge (block, 2, -2.0f), "block " + std::to_string (blocks));
        ++blocks;
    }
    restorer.join();
}

// The same abuse through the client layer, the way a validator drives the bundle.
TEST (HostileHost, BundleAtOddRatesAndSizes)
{
    juce::String error;
    // Loaded at 48 kHz and 512 samples, then set to each odd rate in turn.
    auto plugin = zor::host::loadBundle (juce::File (ZOR_TEST_BUNDLE), 48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;
    for (const double rate : { 8000.0, 1234.5678, 12345.678, 123456.78, 384000.0 })
    {
        // Rate details and prepareToPlay both take the new rate, with 4096-sample buffers, before
        // that rate's blocks.
        plugin->setRateAndBufferSizeDetails (rate, 4096);
        plugin->prepareToPlay (rate, 4096);
        // One sample, an odd size, and exactly the prepared size.
        for (const int size : { 1, 17, 4096 })
        {
            auto block = hotBlock (2, size, rate, 3);
            juce::MidiBuffer midi;
            plugin->processBlock (block, midi);
            expectClean (judge (block, 2, -1.0f),
                         "bundle at " + std::to_string (rate) + " Hz, block " + std::to_string (size));
        }
        // Released after each rate, so the next rate's prepare starts from released resources.
        plugin->releaseResources();
    }
}
} // namespace
