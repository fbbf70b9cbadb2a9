#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using namespace zor::test;

constexpr double fs = 48000.0;
constexpr int badIndex = 10000;

struct Outcome
{
    juce::AudioBuffer<float> output;
    float outputLufs, gainDb, tiltDb;
};

// Learns from and plays 3 s of programme, the learn covering the bad sample.
Outcome runWith (float badSample, bool bypass)
{
    VeskaProcessor p;
    p.prepareToPlay (fs, 512);
    setParam (p, "bypass", bypass ? 1.0f : 0.0f);
    auto programme = tones (2, 282 * 512, fs, { { 110.0, 0.3f }, { 2500.0, 0.2f } }, 0.02f);
    programme.setSample (0, badIndex, badSample);

    p.startLearning();
    Outcome outcome { programme, 0, 0, 0 };
    juce::MidiBuffer midi;
    for (int start = 0; start < programme.getNumSamples(); start += 512)
    {
        juce::AudioBuffer<float> block (outcome.output.getArrayOfWritePointers(), 2, start, 512);
        p.processBlock (block, midi);
    }
    outcome.outputLufs = p.outputLufs.load();
    outcome.gainDb = p.computedGainDb.load();
    outcome.tiltDb = p.computedTiltDb.load();
    return outcome;
}

// One bad sample from a host must not poison the session: every recursive state
// (filters, meters, envelopes, limiter gain) carries on as if it had been silence.
TEST (NonFiniteInput, OneBadSampleActsAsSilence)
{
    const float badSamples[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity() };
    for (const bool bypass : { false, true })
    {
        const auto reference = runWith (0.0f, bypass);
        for (const auto bad : badSamples)
        {
            const auto outcome = runWith (bad, bypass);
            int nonFinite = 0, differing = 0;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < outcome.output.getNumSamples(); ++i)
                {
                    const auto y = outcome.output.getSample (ch, i);
                    if (bypass && ch == 0 && i == badIndex)
                        continue; // bypass hands the host's own sample back untouched
                    nonFinite += std::isfinite (y) ? 0 : 1;
                    differing += y == reference.output.getSample (ch, i) ? 0 : 1;
                }
            EXPECT_EQ (nonFinite, 0) << bad << ", bypass " << bypass;
            EXPECT_EQ (differing, 0) << bad << ", bypass " << bypass;
            EXPECT_EQ (outcome.outputLufs, reference.outputLufs) << bad << ", bypass " << bypass;
            EXPECT_EQ (outcome.gainDb, reference.gainDb) << bad << ", bypass " << bypass;
            EXPECT_EQ (outcome.tiltDb, reference.tiltDb) << bad << ", bypass " << bypass;
        }
    }
}
} // namespace
