#include "offline/OfflineInstance.h"
#include "LoudnessMeter.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// A DAW that starts playback at the file's first sample would hear the make-up
// gain ramp in from unity; the render's pre-roll has it in place already.
TEST (OfflineInstance, FullGainFromTheFirstSample)
{
    constexpr double fs = 48000.0;
    juce::AudioBuffer<float> tone (2, static_cast<int> (2.0 * fs));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (
                ch, i, 0.01f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / fs)));

    zor::host::RenderSettings settings;
    auto learner = zor::host::OfflineInstance::linkedIn (2, fs, settings.blockSize);
    const auto learned = learner->learn (tone, 0);
    ASSERT_GT (learned.gainDb, 10.0f);
    auto renderer = zor::host::OfflineInstance::linkedIn (2, fs, settings.blockSize);
    renderer->restoreState (learned.state);
    auto rendered = tone;
    renderer->render (rendered);

    const auto gainDb = [&] (double from, double seconds)
    {
        const auto start = static_cast<int> (from * fs), count = static_cast<int> (seconds * fs);
        return juce::Decibels::gainToDecibels (rendered.getRMSLevel (0, start, count)
                                               / tone.getRMSLevel (0, start, count));
    };
    EXPECT_NEAR (gainDb (0.0, 0.01), gainDb (1.0, 0.01), 0.1) << "first 10 ms against the middle of the file";
}

// The learn hears whole blocks from its start, the audio again from its own
// start where it ends; the loudness it reports is of exactly those frames.
TEST (OfflineInstance, LearnHearsWholeBlocksFromItsStartLooped)
{
    constexpr double fs = 48000.0;
    constexpr int block = 512, learnBlocks = 141; // the first whole-block count reaching 1.5 s
    struct Case
    {
        const char* what;
        int frames, start;
    };
    for (const auto& c :
         { Case { "longer than the learn", 120000, 30000 }, Case { "shorter, from its start", 20000, 0 },
           Case { "shorter, from near its end", 20000, 19000 } })
    {
        SCOPED_TRACE (c.what);
        // Loud at the start, quiet after: where the learn starts shows in what it heard.
        auto audio = zor::test::tones (2, c.frames, fs, { { 200.0, 0.05f }, { 3000.0, 0.02f } }, 0.01f);
        audio.applyGain (0, std::min (c.frames, 10000), 8.0f);
        auto instance = zor::host::OfflineInstance::linkedIn (2, fs, block);
        const auto learned = instance->learn (audio, c.start);
        EXPECT_EQ (learned.start, c.start);
        EXPECT_EQ (learned.frames, learnBlocks * block);

        zor::LoudnessMeter meter;
        meter.prepare (fs, 2);
        for (int i = 0; i < learned.frames; ++i)
        {
            const auto n = (c.start + i) % c.frames;
            const float* frame[] = { audio.getReadPointer (0, n), audio.getReadPointer (1, n) };
            meter.push (frame, 2);
        }
        EXPECT_EQ (learned.windowLufs, meter.shortTermLufs());
        EXPECT_NEAR (learned.gainDb, -14.0f - learned.windowLufs, 1e-4);
    }
}
} // namespace
