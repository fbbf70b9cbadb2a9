/*
 * Checks that a learned state gives the same samples whether it runs in this process or in the
 * built bundle loaded as a plugin, and that the offline render is that same stream with its
 * pre-roll and latency cut off. Each comparison takes the same path: learn on a programme, build a
 * processor from the learned state, feed it a stream padded with preRollFrames of silence ahead
 * and latency-many frames behind through processBlocks, then compare. The second test checks that
 * a rendered file starts at the same gain as its middle.
 */
#include "render/OfflineRenderer.h"
#include "bundle/BundleHost.h"
#include "render/DemoProgramme.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// The stream a render feeds the processor: silence for the gain ramp, the
// programme, and silence to flush the look-ahead.
juce::AudioBuffer<float> renderStream (const juce::AudioBuffer<float>& programme, int head, int tail)
{
    // The stream is head + programme + tail frames long, and clear() zeroes the head and the tail
    // around the copied programme.
    juce::AudioBuffer<float> stream (programme.getNumChannels(), head + programme.getNumSamples() + tail);
    stream.clear();
    for (int ch = 0; ch < programme.getNumChannels(); ++ch)
        stream.copyFrom (ch, head, programme, ch, 0, programme.getNumSamples());
    return stream;
}

// Index of the first sample that differs, or -1.
int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int offsetInB, int& channel)
{
    // Samples are the outer loop, so the earliest differing frame is the one returned; b must hold
    // at least offsetInB + a's length, and on -1 channel is left at a's channel count.
    for (int i = 0; i < a.getNumSamples(); ++i)
        for (channel = 0; channel < a.getNumChannels(); ++channel)
            if (a.getSample (channel, i) != b.getSample (channel, i + offsetInB))
                return i;
    return -1;
}

TEST (BundleIdentity, BuiltBundleRendersTheSameSamplesAsTheProcessorInProcess)
{
    struct Case
    {
        double rate;
        int block;
        int targetIndex;
    };
    // The second case uses a different rate and a block of 300 frames, so a mismatch in how either
    // side splits blocks shows up.
    for (const auto& c : { Case { 48000.0, 512, 2 }, Case { 44100.0, 300, 3 } })
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, blocks of " + juce::String (c.block));
        const auto programme = zor::host::synthesiseDemo (3.0, c.rate);
        zor::host::RenderSettings settings;
        settings.blockSize = c.block;
        settings.targetIndex = c.targetIndex;
        const auto learned = zor::host::learn (programme, c.rate, 0, settings);
        ASSERT_GT (std::abs (learned.gainDb), 1.0f) << "a learn that changes nothing would prove nothing";

        bool bypassWasOn = true;
        // bypassWasOn starts true so the EXPECT_FALSE below proves the call wrote false into it.
        auto local = zor::host::makeRenderProcessor (learned.state, 2, c.rate, settings, bypassWasOn);
        ASSERT_NE (local, nullptr);
        EXPECT_FALSE (bypassWasOn);
        // Both streams get the same head and latency tail, so they line up sample for sample and
        // are compared at offset 0.
        const auto head = zor::host::preRollFrames (c.rate, c.block);
        const auto latency = local->getLatencySamples();
        auto inProcess = renderStream (programme, head, latency);
        zor::host::processBlocks (*local, inProcess, c.block);

        juce::String error;
        auto bundle = zor::host::loadBundle (juce::File (ZOR_TEST_BUNDLE), c.rate, c.block, error);
        ASSERT_NE (bundle, nullptr) << error;
        ASSERT_TRUE (zor::host::setComponentState (*bundle, learned.state));
        bundle->setRateAndBufferSizeDetails (c.rate, c.block);
        bundle->prepareToPlay (c.rate, c.block);
        // A different latency would make the tail a different length and misalign the two streams.
        ASSERT_EQ (bundle->getLatencySamples(), latency);
        auto hosted = renderStream (programme, head, latency);
        zor::host::processBlocks (*bundle, hosted, c.block);

        int channel = 0;
        auto at = firstDifference (hosted, inProcess, 0, channel);
        // std::max keeps the index at 0 when at is -1 and nothing differs.
        EXPECT_EQ (at, -1) << "channel " << channel << ": bundle " << hosted.getSample (channel, std::max (at, 0))
                           << ", in process " << inProcess.getSample (channel, std::max (at, 0));

        // The render itself is that stream with the pre-roll and the latency cut off.
        auto rendered = programme;
        // A new processor from the same state starts where local started, not where local was left
        // after processing the whole stream.
        auto fresh = zor::host::makeRenderProcessor (learned.state, 2, c.rate, settings, bypassWasOn);
        zor::host::render (*fresh, rendered, c.block);
        // Rendered frame i matches stream frame head + latency + i.
        at = firstDifference (rendered, inProcess, head + latency, channel);
        EXPECT_EQ (at, -1) << "channel " << channel << " differs at frame " << at;
        EXPECT_NE (firstDifference (rendered, programme, 0, channel), -1) << "the render changed nothing";
    }
}

// A DAW that starts playback at the file's first sample would hear the make-up
// gain ramp in from unity; the render's pre-roll has it in place already.
TEST (OfflineRender, FullGainFromTheFirstSample)
{
    constexpr double fs = 48000.0;
    // A 1 kHz sine at 0.01 amplitude is quiet enough that the learn must add more than 10 dB.
    juce::AudioBuffer<float> tone (2, static_cast<int> (2.0 * fs));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (
                ch, i, 0.01f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / fs)));

    zor::host::RenderSettings settings;
    const auto learned = zor::host::learn (tone, fs, 0, settings);
    ASSERT_GT (learned.gainDb, 10.0f);
    bool bypassWasOn = false;
    auto processor = zor::host::makeRenderProcessor (learned.state, 2, fs, settings, bypassWasOn);
    auto rendered = tone;
    zor::host::render (*processor, rendered, settings.blockSize);

    // Gain in dB is the rendered RMS over the input RMS in channel 0 across a window; 0.01 s at 48
    // kHz is 480 samples.
    const auto gainDb = [&] (double from, double seconds)
    {
        const auto start = static_cast<int> (from * fs), count = static_cast<int> (seconds * fs);
        return juce::Decibels::gainToDecibels (rendered.getRMSLevel (0, start, count)
                                               / tone.getRMSLevel (0, start, count));
    };
    // Without the gain already in place at the start, the first 10 ms would read below the middle
    // as the make-up gain ramps in.
    EXPECT_NEAR (gainDb (0.0, 0.01), gainDb (1.0, 0.01), 0.1) << "first 10 ms against the middle of the file";
}
} // namespace
