/*
 * Runs ten seconds of changing tones through the processor and LiteralChain side by side, at three
 * rate and channel-count pairs, in random block sizes from 0 to 700 so that empty blocks occur
 * too. Each second, the learned gain and tilt are written directly and intensity and ceiling move.
 * LiteralChain receives the values read back from the processor, so both work from the same
 * settings. Every sample must agree within 1e-6, and output loudness must agree within 1e-4 after
 * every block.
 */
#include "support/LiteralChain.h"
#include "offline/OfflineInstance.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

namespace
{
using namespace zor::test;

// 10 s of programme that changes character every second, with the settings moving
// too, through the processor and through the plain formulas side by side.
TEST (LiteralChain, ProcessorMatchesThePlainFormulas)
{
    struct Case
    {
        double fs;
        int channels;
    };
    for (const auto c : { Case { 48000.0, 2 }, Case { 44100.0, 1 }, Case { 96000.0, 2 } })
    {
        auto instance = zor::host::OfflineInstance::linkedIn (c.channels, c.fs, 512);
        ASSERT_NE (instance, nullptr);
        auto& processor = instance->linked();
        LiteralChain literal;
        literal.prepare (c.fs, c.channels);

        // The fixed seed repeats the block sizes on each run, so a reported failing sample
        // reproduces.
        std::mt19937 rng (2026);
        std::uniform_int_distribution<int> blockSizes (0, 700);
        const float gains[] = { 6.0f, 14.0f, -3.0f, 18.0f, 0.0f };
        const float tilts[] = { 2.0f, -8.0f, 5.5f, 0.0f, 8.0f };
        const int total = (int) (10 * c.fs);
        double worst = 0.0, worstLufs = 0.0;
        int worstAt = -1;
        for (int pos = 0, second = -1; pos < total;)
        {
            // second starts at −1 so that the first block sets values. Block edges are random, so
            // a change lands on the first block starting in the new second, not exactly on the
            // boundary. Over ten seconds intensity steps 100, 91 … 19 and the ceiling steps 0 to
            // −2.7.
            if (pos / (int) c.fs != second)
            {
                second = pos / (int) c.fs;
                const auto k = (size_t) second % 5;
                processor.computedGainDb = gains[k];
                processor.computedTiltDb = tilts[k];
                instance->setParameter ("intensity", (float) (100 - 9 * second));
                instance->setParameter ("ceiling", -0.3f * (float) second);
            }
            // Clamps the last block to the samples left. n may be 0.
            const int n = std::min (blockSizes (rng), total - pos);
            // Levels cycle through 0.05, 0.3, 0.55 and 0.8 as the seconds pass.
            const auto level = 0.05f + 0.25f * (float) (second % 4);
            auto block =
                tones (c.channels, n, c.fs, { { 50.0 + 40 * second, level }, { 2000.0 + 900 * second, level / 2 } },
                       level / 4, (unsigned) pos);
            // Copied before processing so that both paths start from the same input.
            auto expected = block;
            juce::MidiBuffer midi;
            processor.processBlock (block, midi);
            // Intensity is stored in percent and divided by 100 for the formulas. All values are
            // read back from the processor after its block, so both paths use the same stored
            // numbers.
            literal.process (expected, processor.apvts.getRawParameterValue ("intensity")->load() / 100.0f,
                             processor.computedGainDb.load(), processor.computedTiltDb.load(),
                             processor.apvts.getRawParameterValue ("ceiling")->load());
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    const double d = std::abs ((double) block.getSample (ch, i) - expected.getSample (ch, i));
                    if (d > worst)
                        worst = d, worstAt = pos + i;
                }
            pos += n;
            // Checked after every block, so a drift is caught at the block where it begins.
            ASSERT_NEAR (processor.outputLufs.load(), literal.outputLufs(), 1e-4) << "at sample " << pos;
            worstLufs = std::max (worstLufs, (double) std::abs (processor.outputLufs.load() - literal.outputLufs()));
        }
        // Output samples are at most 1.0: an absolute bound is a bound relative to full scale.
        EXPECT_LE (worst, 1e-6) << c.fs << " Hz, " << c.channels << " ch, worst at sample " << worstAt;
        // Prints the margins reached, for information only.
        std::cout << c.fs << " Hz " << c.channels << " ch: largest difference " << worst << ", of OUT LUFS "
                  << worstLufs << "\n";
    }
}
} // namespace
