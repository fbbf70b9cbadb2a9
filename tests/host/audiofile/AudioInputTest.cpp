#include "audiofile/AudioInput.h"
#include "support/RenderSupport.h"

#include <limits>
#include <random>

namespace
{
using namespace zor::test;

juce::AudioBuffer<float> noise (int channels, int frames, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> sample (-0.5f, 0.5f);
    juce::AudioBuffer<float> audio (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            audio.setSample (ch, i, sample (random));
    return audio;
}

// Stretches read anywhere, in any order, and again, are what JUCE's own reader
// decodes there, in every format; a lossy file kept decoded gives the same
// samples from memory as decoded again, and one over the budget is not kept.
TEST (AudioInput, StretchesAnywhereAreTheDecodedSamples)
{
    TempDir tmp;
    struct Case
    {
        const char* name;
        int channels, bits;
        int64_t keepBytes;
        bool kept;
        bool forwardsOnly = false; // as a FLAC file past what JUCE's reader seeks in is read
    };
    for (const auto& c :
         { Case { "in.wav", 2, 24, 1 << 30, false }, Case { "in.flac", 1, 16, 1 << 30, false },
           Case { "forwards only.flac", 2, 24, 1 << 30, false, true }, Case { "in.aiff", 2, 16, 1 << 30, false },
           Case { "in.ogg", 2, 16, 1 << 30, true }, Case { "over the budget.ogg", 2, 16, 1000, false } })
    {
        SCOPED_TRACE (c.name);
        constexpr int frames = 200000;
        ASSERT_TRUE (writeAudio (tmp / c.name, noise (c.channels, frames, 5), 44100.0, c.bits));
        const auto decoded = readAudio (tmp / c.name).samples;
        ASSERT_GT (decoded.getNumSamples(), 0);

        zor::host::AudioInput input;
        ASSERT_TRUE (input.open (tmp / c.name).wasOk());
        EXPECT_EQ (input.info().channels, c.channels);
        ASSERT_EQ (input.info().frames, decoded.getNumSamples());
        input.keepDecodedUpTo (c.keepBytes);
        if (c.forwardsOnly)
            input.readForwardsOnly();

        // Through once from the start, as the first pass reads, then anywhere.
        juce::AudioBuffer<float> stretch (c.channels, 70000);
        std::mt19937 random (11);
        std::vector<std::pair<int64_t, int>> reads;
        for (int start = 0; start < input.info().frames; start += 65536)
            reads.emplace_back (start, std::min (65536, input.info().frames - start));
        for (int i = 0; i < 12; ++i)
        {
            const auto count = std::uniform_int_distribution<int> (1, 70000) (random);
            reads.emplace_back (std::uniform_int_distribution<int64_t> (0, input.info().frames - count) (random),
                                count);
        }
        for (const auto& [start, count] : reads)
        {
            ASSERT_TRUE (input.read (stretch, 0, start, count).wasOk());
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < count; ++i)
                    ASSERT_EQ (stretch.getSample (ch, i), decoded.getSample (ch, static_cast<int> (start) + i))
                        << "frame " << start + i << " of a read of " << count << " from " << start;
        }
        EXPECT_EQ (input.keepsDecoded(), c.kept);
        EXPECT_TRUE (input.damage().wasOk());
    }
}

// Samples that are no numbers read as silence every time, and are counted once:
// the report says how many the file holds, however often the passes read it.
TEST (AudioInput, OddSamplesAreSilenceCountedOnce)
{
    TempDir tmp;
    auto audio = noise (2, 10000, 3);
    const std::pair<int, int> odd[] = { { 0, 10 }, { 1, 10 }, { 0, 5000 }, { 1, 9999 } };
    for (const auto& [ch, i] : odd)
        audio.setSample (ch, i,
                         i == 5000 ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN());
    ASSERT_TRUE (writeAudio (tmp / "odd.wav", audio, 48000.0, 32));

    zor::host::AudioInput input;
    ASSERT_TRUE (input.open (tmp / "odd.wav").wasOk());
    juce::AudioBuffer<float> read (2, 10000);
    for (int pass = 0; pass < 3; ++pass)
    {
        for (int start = 0; start < 10000; start += 3000)
            ASSERT_TRUE (input.read (read, start, start, std::min (3000, 10000 - start)).wasOk());
        for (const auto& [ch, i] : odd)
            EXPECT_EQ (read.getSample (ch, i), 0.0f) << "pass " << pass << ", channel " << ch << ", frame " << i;
        EXPECT_EQ (read.getSample (0, 11), audio.getSample (0, 11));
        EXPECT_EQ (input.info().nonFiniteSamples, 4) << "after pass " << pass;
    }
}
} // namespace
