/*
 * Drives VeskaProcessor's processBlock through channel layouts and block shapes a host may
 * present: surplus outputs, buses changed after prepareToPlay, bypass, empty blocks and fresh
 * instances. Helpers from the ProcessorFixture header set parameters, layouts and learned gain and
 * tilt. noise gives seeded input, so two processors fed the same seed get identical samples.
 * Comparisons between processors or channels use exact equality and report the first sample index
 * where outputs part, so any difference in state or processing order shows up.
 */
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace
{
using zor::test::setParam;

// One generator fills channel 0 and then channel 1, so channel 1 continues the sequence rather
// than repeating channel 0; the same seed and shape always give the same buffer.
juce::AudioBuffer<float> noise (int channels, int samples, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (ch, i, dist (rng));
    return buffer;
}

// A host may hand over more output than input channels even though the
// processor never proposes it; the frame must still silence the extras.
struct MonoInStereoOut : VeskaProcessor
{
    // Accepting every layout lets the test set mono in and stereo out, which the processor would
    // otherwise not take.
    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }
};

TEST (ProcessorFrame, SurplusOutputChannelsAreSilentBeforeAnyStage)
{
    MonoInStereoOut processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (processor.setBusesLayout (layout));
    ASSERT_EQ (processor.getTotalNumInputChannels(), 1);
    ASSERT_EQ (processor.getTotalNumOutputChannels(), 2);

    processor.prepareToPlay (48000.0, 256);
    // Both the processing path and the bypass path must clear the extra channel.
    for (const bool bypass : { false, true })
    {
        setParam (processor, "bypass", bypass ? 1.0f : 0.0f);
        // Channel 1 starts full of noise, so a magnitude of exactly 0 afterwards means the
        // processor cleared it.
        auto buffer = noise (2, 256, 7);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        EXPECT_EQ (buffer.getMagnitude (1, 0, 256), 0.0f) << "bypass " << bypass;
    }
}

// A host that widens the bus from mono to stereo without a new prepare: every
// channel must still be limited, and in step.
TEST (ProcessorFrame, ChannelsAddedWithoutAPrepareAreLimitedInStep)
{
    VeskaProcessor processor;
    ASSERT_TRUE (zor::test::setLayout (processor, 1));
    setParam (processor, "ceiling", -1.0f);
    processor.prepareToPlay (48000.0, 512);
    // A learned gain of 18 drives the tones hard into the limiter once the bus is widened.
    zor::test::setLearned (processor, 18.0f, 0.0f);
    ASSERT_TRUE (zor::test::setLayout (processor, 2));

    // The -1 dB ceiling in linear terms is 10^(-1/20), about 0.891.
    const auto ceiling = std::pow (10.0f, -1.0f / 20.0f);
    // The same programme on both channels must come out the same on both.
    auto programme = zor::test::tones (1, 48000, 48000.0, { { 997.0, 0.5f }, { 5100.0, 0.2f } }, 0.1f);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    float loudest[2] {};
    int firstDifference = -1;
    for (int b = 0; b < 40; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, programme, 0, (b * 512) % (48000 - 512), 512);
        processor.processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            loudest[ch] = std::max (loudest[ch], block.getMagnitude (ch, 0, 512));
        // The inner loop stops at the first mismatch and records its absolute position; -1 means
        // the channels never parted.
        for (int i = 0; i < 512 && firstDifference < 0; ++i)
            if (block.getSample (0, i) != block.getSample (1, i))
                firstDifference = b * 512 + i;
    }
    EXPECT_LE (loudest[0], ceiling) << "channel 0";
    EXPECT_LE (loudest[1], ceiling) << "channel 1, " << juce::Decibels::gainToDecibels (loudest[1]) << " dBFS";
    EXPECT_EQ (firstDifference, -1) << "the channels part at sample " << firstDifference;
}

// Whatever bus the processor was prepared for, a block is processed and metered
// for the channels it brings: a bus changed without a new prepare reads as one
// prepared for it, sample for sample and on the meter, processed or bypassed.
TEST (ProcessorFrame, ABusChangedWithoutAPrepareActsAsOnePreparedForIt)
{
    // Both directions of change, mono to stereo and stereo to mono, are each run processed and
    // bypassed: four runs in all.
    for (const auto& [prepared, played] : { std::pair { 1, 2 }, { 2, 1 } })
        for (const bool bypass : { false, true })
        {
            // changed is prepared on one layout and then switched; fresh is on the played layout
            // from the start. Parameters and learned values are set in the same order on both.
            VeskaProcessor changed, fresh;
            ASSERT_TRUE (zor::test::setLayout (changed, prepared));
            ASSERT_TRUE (zor::test::setLayout (fresh, played));
            for (auto* p : { &changed, &fresh })
            {
                setParam (*p, "bypass", bypass ? 1.0f : 0.0f);
                p->prepareToPlay (48000.0, 512);
                zor::test::setLearned (*p, 12.0f, 3.0f);
            }
            // The layout changes with no new prepareToPlay, which is the situation under test.
            ASSERT_TRUE (zor::test::setLayout (changed, played));

            const auto programme = noise (played, 48000, 3);
            juce::AudioBuffer<float> a (played, 512), b (played, 512);
            juce::MidiBuffer midi;
            int firstDifference = -1;
            // Only whole blocks are played: 48000 / 512 gives 93 blocks, and the last 384 samples
            // go unused.
            for (int start = 0; start + 512 <= programme.getNumSamples(); start += 512)
            {
                for (int ch = 0; ch < played; ++ch)
                {
                    a.copyFrom (ch, 0, programme, ch, start, 512);
                    b.copyFrom (ch, 0, programme, ch, start, 512);
                }
                changed.processBlock (a, midi);
                fresh.processBlock (b, midi);
                for (int ch = 0; ch < played; ++ch)
                    for (int i = 0; i < 512 && firstDifference < 0; ++i)
                        if (a.getSample (ch, i) != b.getSample (ch, i))
                            firstDifference = start + i;
            }
            const auto what = std::to_string (prepared) + " to " + std::to_string (played) + " channels"
                            + (bypass ? ", bypassed" : "");
            EXPECT_EQ (firstDifference, -1) << what << ": the output parts at sample " << firstDifference;
            // The meter must match exactly too, so metering also follows the channels of the block
            // actually played.
            EXPECT_EQ (changed.outputLufs.load(), fresh.outputLufs.load()) << what;
        }
}

TEST (ProcessorFrame, BypassPassesTheInputUnchanged)
{
    for (const int channels : { 1, 2 })
    {
        VeskaProcessor processor;
        ASSERT_TRUE (zor::test::setLayout (processor, channels));
        processor.prepareToPlay (44100.0, 512);
        setParam (processor, "bypass", 1.0f);

        for (unsigned block = 0; block < 4; ++block)
        {
            // Each block gets its own seed (100 to 103), so no two blocks are alike.
            const auto input = noise (channels, 512, 100 + block);
            auto buffer = input;
            juce::MidiBuffer midi;
            processor.processBlock (buffer, midi);
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < 512; ++i)
                    ASSERT_EQ (buffer.getSample (ch, i), input.getSample (ch, i))
                        << channels << " channels, block " << block << ", ch " << ch << ", sample " << i;
        }
    }
}

TEST (ProcessorFrame, ZeroLengthBlockIsHarmless)
{
    VeskaProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    // Two channels of zero samples.
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    const auto before = processor.outputLufs.load();
    processor.processBlock (empty, midi);
    // An empty block must leave the meter where it was and must not start an analysis.
    EXPECT_EQ (processor.outputLufs.load(), before);
    EXPECT_FALSE (processor.analysing.load());
}

TEST (ProcessorFrame, FreshInstanceIsLearnedAndFlat)
{
    VeskaProcessor processor;
    EXPECT_FALSE (processor.analysing.load());
    EXPECT_EQ (processor.computedGainDb.load(), 0.0f);
    EXPECT_EQ (processor.computedTiltDb.load(), 0.0f);
    EXPECT_EQ (processor.outputLufs.load(), -100.0f);
}

TEST (ProcessorFrame, PrepareNeverStartsAnAnalysis)
{
    VeskaProcessor processor;
    // Repeated prepares, including a return to 44100, never set analysing; only startLearning
    // does.
    for (const double rate : { 44100.0, 48000.0, 96000.0, 44100.0 })
    {
        processor.prepareToPlay (rate, 512);
        EXPECT_FALSE (processor.analysing.load()) << rate;
    }
    processor.startLearning();
    EXPECT_TRUE (processor.analysing.load());
}
} // namespace
