#include "audiofile/ChunkRing.h"
#include "offline/OfflineInstance.h"
#include "render/Passes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <thread>

namespace
{
// Consumers of every speed see every chunk, in order and as it was written:
// the producer never refills a buffer one of them has still to read, however
// far ahead of the slowest it would run.
TEST (ChunkRing, EveryConsumerReadsEveryChunkWhole)
{
    constexpr int chunks = 200, frames = 64;
    for (const int buffers : { 1, 2, 3 })
    {
        SCOPED_TRACE (juce::String (buffers) + " buffer(s)");
        std::vector<std::vector<int>> seen (3);
        std::vector<int> torn (3, 0);
        std::vector<juce::Random> pauses { juce::Random (1), juce::Random (2), juce::Random (3) };
        std::vector<zor::host::ChunkRing::Consume> consumers;
        for (size_t c = 0; c < 3; ++c)
            consumers.push_back (
                [&, c] (const zor::host::Chunk& chunk)
                {
                    // The first is slow now and then: the producer must wait for it.
                    if (pauses[c].nextInt (10) < (c == 0 ? 3 : 1))
                        std::this_thread::sleep_for (std::chrono::microseconds (200));
                    const auto n = static_cast<int> (chunk.start);
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < chunk.frames; ++i)
                            torn[c] += chunk.audio.getSample (ch, i) != static_cast<float> (n * 1000 + ch * 100 + i);
                    seen[c].push_back (n);
                });
        {
            zor::host::ChunkRing ring (2, frames, std::move (consumers), buffers);
            for (int n = 0; n < chunks; ++n)
            {
                auto& chunk = ring.next();
                chunk.start = n;
                chunk.frames = 1 + n % frames;
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < chunk.frames; ++i)
                        chunk.audio.setSample (ch, i, static_cast<float> (n * 1000 + ch * 100 + i));
                ring.publish();
            }
            ring.close();
        }
        std::vector<int> all (chunks);
        std::iota (all.begin(), all.end(), 0);
        for (size_t c = 0; c < 3; ++c)
        {
            EXPECT_EQ (seen[c], all) << "consumer " << c;
            EXPECT_EQ (torn[c], 0) << "samples consumer " << c << " read after the producer refilled them";
        }
    }
}

// The passes on every thread they use (reading, the render, the meters, the
// estimate's two) give the render of the state they report, bit for bit.
TEST (StreamedPasses, KeepTheRenderOfTheirFinalState)
{
    constexpr double fs = 22050.0;
    juce::AudioBuffer<float> in (2, static_cast<int> (8.0 * fs));
    std::mt19937 random (5);
    std::normal_distribution<float> noise (0.0f, 0.05f);
    for (int i = 0; i < in.getNumSamples(); ++i)
    {
        const auto beat = (i % 11025) < 1500 ? 4.0f : 1.0f;
        for (int ch = 0; ch < 2; ++ch)
            in.setSample (ch, i, beat * noise (random));
    }
    auto learner = zor::host::OfflineInstance::linkedIn (2, fs, 512);
    const auto learned = learner->learn (in, 0);

    zor::host::LoopSettings settings;
    settings.limiterMode = zor::product::truePeakLimiter;
    juce::AudioBuffer<float> out (2, in.getNumSamples());
    const auto outcome = zor::host::master (in, out, fs, learned.state, settings);
    EXPECT_FALSE (outcome.estimates.empty());
    ASSERT_FALSE (outcome.passes.empty());

    auto renderer = zor::host::OfflineInstance::linkedIn (2, fs, 512);
    renderer->restoreState (outcome.state);
    auto expected = in;
    renderer->render (expected);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (std::memcmp (out.getReadPointer (ch), expected.getReadPointer (ch),
                                sizeof (float) * static_cast<size_t> (in.getNumSamples())),
                   0)
            << "channel " << ch;
}
} // namespace
