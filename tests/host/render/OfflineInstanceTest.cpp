#include "offline/OfflineInstance.h"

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
} // namespace
