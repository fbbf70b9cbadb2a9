/*
 * Tests the learn analysis. startLearning sets analysing, and played blocks feed the analysis
 * until it clears after enough whole blocks; the processor then holds computedGainDb,
 * computedTiltDb and learnedFromLufs. Programmes are scaled to a chosen loudness as read by a
 * separate LoudnessMeter, and expected tilts come from textbook filter responses. The tests cover
 * block counts, the target and tone choices, limits, mono, restart, a rate change, bypass and
 * empty blocks, and when choices take effect.
 */
#include "LoudnessMeter.h"
#include "offline/OfflineInstance.h"
#include "support/CookbookResponse.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

namespace
{
using namespace zor::test;

constexpr double fs = 48000.0;
constexpr int blockSize = 512;
// 140 blocks give 71 680 samples, short of 1.5 s at 48 kHz (72 000).
constexpr int learnBlocks = 141; // 72 192 samples: the first whole-block count reaching 1.5 s

struct Learner
{
    // Members initialise in declaration order, so instance exists before processor binds to its
    // linked object. The reference is valid only while instance lives.
    explicit Learner (int channels = 2, double rate = fs)
        : instance (zor::host::OfflineInstance::linkedIn (channels, rate, blockSize))
        , processor (instance->linked())
    {
    }

    // Starts an analysis and plays the programme until it completes; returns the blocks taken.
    int learn (const juce::AudioBuffer<float>& programme, int limit = 1000)
    {
        // limit ends a learn that never completes, so the test fails instead of hanging. position
        // keeps the read point between calls so the programme runs on from block to block.
        processor.startLearning();
        int blocks = 0, position = 0;
        while (processor.analysing.load() && blocks < limit)
        {
            instance->play (programme, 1, &position);
            ++blocks;
        }
        return blocks;
    }

    std::unique_ptr<zor::host::OfflineInstance> instance;
    VeskaProcessor& processor;
};

// The loudness of the first learn window of a programme as the meter measures it.
double measuredLufs (const juce::AudioBuffer<float>& programme)
{
    // The meter reads the first learnBlocks × blockSize frames (72 192), the span one learn takes
    // in. A mono programme feeds channel 0 to both meter inputs.
    zor::LoudnessMeter meter;
    meter.prepare (fs, 2);
    const auto* l = programme.getReadPointer (0);
    const auto* r = programme.getReadPointer (programme.getNumChannels() > 1 ? 1 : 0);
    for (int i = 0; i < learnBlocks * blockSize; ++i)
    {
        const float* frame[] = { l + i, r + i };
        meter.push (frame, 2);
    }
    return meter.shortTermLufs();
}

juce::AudioBuffer<float> programmeAt (double lufs)
{
    auto programme = tones (2, 80000, fs, { { 80.0, 0.3f }, { 1000.0, 0.2f }, { 6000.0, 0.05f } }, 0.05f);
    // The gain is 10^((target − measured)/20). For example, a reading of −26 LUFS and a target of
    // −20 give +6 dB, a factor of about 1.995. Because loudness scales with power, the scaled
    // programme reads at the target.
    programme.applyGain (static_cast<float> (std::pow (10.0, (lufs - measuredLufs (programme)) / 20.0)));
    return programme;
}

juce::AudioBuffer<float> silence (int samples = 4096)
{
    juce::AudioBuffer<float> buffer (2, samples);
    buffer.clear();
    return buffer;
}

// Expected balance of a steady sine, from the band filters' textbook responses.
float sineBalanceDb (double f)
{
    // Squared magnitudes of a 300 Hz low-pass and a 3 kHz high-pass at Q 1/1.414. −10·log10(hi/lo)
    // is the low band's power over the high band's in dB, positive when the low band dominates.
    const auto lo = std::norm (cookbookResponse (Section::lowPass, 300.0, 0.0, 1.0 / 1.414, f, fs));
    const auto hi = std::norm (cookbookResponse (Section::highPass, 3000.0, 0.0, 1.0 / 1.414, f, fs));
    return static_cast<float> (-10.0 * std::log10 (hi / lo));
}

TEST (Learning, TakesWholeBlocksUpToOnePointFiveSeconds)
{
    struct Case
    {
        double rate;
        int block;
        int expectedBlocks;
    };
    // Counts round 1.5 s up to whole blocks: 44 100 × 1.5 = 66 150 samples is 129.2 blocks of 512,
    // so 130; 144 000 / 64 is exactly 2250; 72 000 / 4096 is 17.6, so 18.
    const Case cases[] = { { 48000.0, 512, 141 }, { 44100.0, 512, 130 }, { 96000.0, 64, 2250 }, { 48000.0, 4096, 18 } };
    for (const auto& c : cases)
    {
        auto instance = zor::host::OfflineInstance::linkedIn (2, c.rate, c.block);
        auto& processor = instance->linked();
        const auto programme = tones (2, 4096, c.rate, { { 440.0, 0.1f } });
        processor.startLearning();
        int blocks = 0, position = 0;
        while (processor.analysing.load() && blocks < 10000)
        {
            instance->play (programme, 1, &position);
            ++blocks;
        }
        EXPECT_EQ (blocks, c.expectedBlocks) << c.rate << " Hz, blocks of " << c.block;
    }
}

TEST (Learning, GainBringsTheProgrammeToTheTarget)
{
    const auto programme = programmeAt (-20.0);
    ASSERT_NEAR (measuredLufs (programme), -20.0, 1e-3);

    struct Case
    {
        float targetIndex;
        float expectedDb;
    };
    // Against a −20 LUFS programme the gains imply targets of −14, −12, −9 and −7 LUFS. For
    // example, index 0 gives −14 − (−20) = 6 dB.
    const Case cases[] = { { 0, 6.0f }, { 1, 8.0f }, { 2, 11.0f }, { 3, 13.0f } };
    for (const auto& c : cases)
    {
        Learner learner;
        learner.instance->setParameter ("target", c.targetIndex);
        EXPECT_EQ (learner.learn (programme), learnBlocks);
        EXPECT_NEAR (learner.processor.computedGainDb.load(), c.expectedDb, 1e-3) << "target " << c.targetIndex;
    }
}

TEST (Learning, ResultsAreLimited)
{
    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> programme;
        float tone;
        float gainDb, tiltDb;
    };
    // NAN marks a result the case does not check. A +11 LUFS programme would need −25 dB and is
    // held at −18. Silence gets +18 dB with the tone offset alone as tilt. A lone 100 Hz tone
    // gives +8 under both Warm and Bright, so the limit applies after the offset.
    const Case cases[] = {
        { "25 dB over the target", programmeAt (-14.0 + 25.0), 1, -18.0f, NAN },
        { "silence, Neutral", silence(), 1, 18.0f, 0.0f },
        { "silence, Warm", silence(), 0, 18.0f, -3.0f },
        { "silence, Bright", silence(), 2, 18.0f, 3.0f },
        { "100 Hz only, Warm", tones (2, 48000, fs, { { 100.0, 0.5f } }), 0, NAN, 8.0f },
        { "100 Hz only, Bright", tones (2, 48000, fs, { { 100.0, 0.5f } }), 2, NAN, 8.0f },
        { "12 kHz only, Warm", tones (2, 48000, fs, { { 12000.0, 0.5f } }), 0, NAN, -8.0f },
    };
    for (const auto& c : cases)
    {
        Learner learner;
        learner.instance->setParameter ("tone", c.tone);
        learner.learn (c.programme);
        // Exact equality, since a limited result should be the limit value itself.
        if (! std::isnan (c.gainDb))
        {
            EXPECT_EQ (learner.processor.computedGainDb.load(), c.gainDb) << c.name;
        }
        if (! std::isnan (c.tiltDb))
        {
            EXPECT_EQ (learner.processor.computedTiltDb.load(), c.tiltDb) << c.name;
        }
    }
}

TEST (Learning, TiltIsTheBandBalancePlusTheToneOffset)
{
    // Whole cycles, so that looping the programme adds no clicks to either band.
    const auto programme = tones (2, 48000, fs, { { 1000.0, 0.5f } });
    // Tones 0, 1 and 2 add −3, 0 and +3 dB to the measured band balance.
    const auto balance = sineBalanceDb (1000.0);
    const float offsets[] = { -3.0f, 0.0f, 3.0f };
    for (int tone = 0; tone < 3; ++tone)
    {
        Learner learner;
        learner.instance->setParameter ("tone", (float) tone);
        // The band filters run on across analyses; let them settle on the tone first.
        learner.instance->play (programme, 100);
        learner.learn (programme);
        EXPECT_NEAR (learner.processor.computedTiltDb.load(), offsets[tone] + balance, 0.05)
            << "tone " << tone << ", 1 kHz balance " << balance;
    }
}

TEST (Learning, MonoBusAnalysesChannelZero)
{
    const auto programme = programmeAt (-20.0);
    juce::AudioBuffer<float> mono (1, programme.getNumSamples());
    // The mono signal is copied to both channels so that the two-channel measuredLufs can read it.
    mono.copyFrom (0, 0, programme, 0, 0, programme.getNumSamples());
    juce::AudioBuffer<float> monoAsStereo (2, programme.getNumSamples());
    monoAsStereo.copyFrom (0, 0, mono, 0, 0, mono.getNumSamples());
    monoAsStereo.copyFrom (1, 0, mono, 0, 0, mono.getNumSamples());

    // A one-channel bus. The expected gain subtracts 10·log10(2) ≈ 3.0103 dB from the stereo
    // reading before taking it from the −14 target.
    Learner learner (1);
    learner.learn (mono);
    // A mono meter measures one channel: 3 dB below the same signal on both.
    EXPECT_NEAR (learner.processor.computedGainDb.load(), -14.0 - (measuredLufs (monoAsStereo) - 3.0103), 0.01);
}

// What a host reports as the loudness the learn heard is the processor's own
// reading, which no one measures again: it must be what a fresh meter on the
// bus's channels reads over exactly the frames taken in, looped where the
// programme is shorter, and only those of the last learn.
TEST (Learning, HeardLoudnessIsTheMeterOverEveryFrameTakenIn)
{
    struct Case
    {
        const char* what;
        int channels, frames;
        double lufs; // of the programme before the one learned from
    };
    for (const auto& c : { Case { "stereo", 2, 80000, -9.0 }, Case { "mono", 1, 80000, -30.0 },
                           Case { "shorter than the learn, looped", 2, 30001, -12.0 } })
    {
        SCOPED_TRACE (c.what);
        const auto before = programmeAt (c.lufs);
        auto programme = tones (c.channels, c.frames, fs, { { 150.0, 0.2f }, { 2500.0, 0.1f } }, 0.02f, 7);
        Learner learner (c.channels);
        // A first learn from a different programme at a different loudness makes sure the checked
        // reading comes from the second learn only.
        learner.learn (before);
        const auto blocks = learner.learn (programme);

        zor::LoudnessMeter meter;
        meter.prepare (fs, static_cast<size_t> (c.channels));
        const auto* x0 = programme.getReadPointer (0);
        const auto* x1 = programme.getReadPointer (c.channels - 1);
        // blocks × blockSize is every frame the second learn took in. n = i % frames follows the
        // programme's looping; in the 30 001-frame case the 72 192 frames wrap twice.
        for (int i = 0; i < blocks * blockSize; ++i)
        {
            const auto n = i % c.frames;
            const float* frame[] = { x0 + n, x1 + n };
            meter.push (frame, static_cast<size_t> (c.channels));
        }
        // Exact equality: the reported reading must be bit-identical to a fresh meter over the
        // same frames.
        EXPECT_EQ (learner.processor.learnedFromLufs.load(), meter.shortTermLufs());
        EXPECT_NEAR (learner.processor.computedGainDb.load(), -14.0f - meter.shortTermLufs(), 1e-4)
            << "the gain comes from the same reading";
    }
}

TEST (Learning, SecondStartRestartsTheAnalysis)
{
    const auto loud = programmeAt (-8.0);
    const auto quiet = programmeAt (-20.0);
    Learner learner;
    learner.processor.startLearning();
    // 100 blocks are 51 200 samples, under 72 000, so the first analysis is still running when
    // learn starts again.
    learner.instance->play (loud, 100);
    ASSERT_TRUE (learner.processor.analysing.load());

    // Only what follows the second press counts, and it takes a full length again.
    EXPECT_EQ (learner.learn (quiet), learnBlocks);
    // 6 dB is −14 − (−20), so nothing of the loud programme counted.
    EXPECT_NEAR (learner.processor.computedGainDb.load(), 6.0f, 1e-3);
}

TEST (Learning, RateChangeMidAnalysisKeepsCounting)
{
    const auto programme = tones (2, 8192, fs, { { 440.0, 0.1f } });
    Learner learner;
    learner.processor.startLearning();
    // After the switch to 96 kHz, the remaining count stays in samples (72 000 − 35 840 = 36 160)
    // and is not rescaled to 1.5 s at the new rate. 36 160 / 512 = 70.6, so 71 blocks.
    learner.instance->play (programme, 70); // 35 840 of 72 000 samples
    learner.processor.prepareToPlay (96000.0, blockSize);
    ASSERT_TRUE (learner.processor.analysing.load());

    int blocks = 0;
    while (learner.processor.analysing.load() && blocks < 1000)
    {
        learner.instance->play (programme, 1);
        ++blocks;
    }
    EXPECT_EQ (blocks, 71) << "36 160 samples were left: 71 blocks of 512";
}

TEST (Learning, BypassAndEmptyBlocksNeitherPauseNorAdvanceIt)
{
    const auto programme = programmeAt (-20.0);
    Learner learner;
    learner.instance->setParameter ("bypass", 1.0f);
    learner.processor.startLearning();

    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    int position = 0, blocks = 0;
    while (learner.processor.analysing.load() && blocks < 1000)
    {
        // A zero-sample block before each real one, with bypass on. The test still expects exactly
        // learnBlocks real blocks and a 6 dB gain, so neither pauses nor advances the count.
        learner.processor.processBlock (empty, midi);
        learner.instance->play (programme, 1, &position);
        ++blocks;
    }
    EXPECT_EQ (blocks, learnBlocks);
    EXPECT_NEAR (learner.processor.computedGainDb.load(), 6.0f, 1e-3);
}

TEST (Learning, ChoicesCountOnlyAtCompletion)
{
    const auto programme = programmeAt (-20.0);
    Learner learner;
    learner.processor.startLearning();
    int position = 0;
    learner.instance->play (programme, 100, &position);
    learner.instance->setParameter ("target", 3.0f); // "-7 Club", chosen mid-analysis
    // 100 + 41 = 141 blocks completes the learn. The target chosen at block 100 gives 13 dB (−7 −
    // (−20)), so the target is read at completion.
    learner.instance->play (programme, 41, &position);
    ASSERT_FALSE (learner.processor.analysing.load());
    EXPECT_NEAR (learner.processor.computedGainDb.load(), 13.0f, 1e-3);

    learner.instance->setParameter ("target", 0.0f);
    learner.instance->play (programme, 10);
    EXPECT_NEAR (learner.processor.computedGainDb.load(), 13.0f, 1e-3) << "a choice alone never relearns";
}
} // namespace
