/*
 * Checks that RenderStream, fed IN in chunks of any size, hands OUT exactly the samples of a
 * reference render done over the whole buffer at once. renderWhole builds that reference by
 * pushing one timeline through the processor in fixed blocks: pre-roll silence, IN, then silence
 * for the latency flush, reading OUT from behind the latency. The test then makes a second
 * instance with the same settings, pushes IN through a RenderStream, collects OUT through its
 * callback and compares with memcmp. Both instances must start from identical state, or the
 * bit-for-bit comparison cannot hold.
 */
#include "offline/RenderStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace
{
// The render as a whole buffer knows it: one timeline of pre-roll, IN and the
// flush, played in blocks from its start, OUT taken from behind the latency.
juce::AudioBuffer<float> renderWhole (zor::host::OfflineInstance& instance, const juce::AudioBuffer<float>& in)
{
    // The block size comes from the instance, so the reference runs at the same block boundaries
    // as the stream it is compared with.
    const auto channels = in.getNumChannels(), frames = in.getNumSamples(), block = instance.blockSize();
    const auto head = instance.preRollFrames(), latency = instance.processor().getLatencySamples();
    juce::AudioBuffer<float> out (channels, frames), buffer (channels, block);
    juce::MidiBuffer midi;
    // The timeline is head + frames + latency long: with, say, block 512, head 1024, 300 frames
    // and latency 64, that is 1388 frames, played as blocks of 512, 512 and 364.
    for (int start = 0; start < head + frames + latency; start += block)
    {
        // Only the last block can be shorter than block.
        const auto count = std::min (block, head + frames + latency - start);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < count; ++i)
            {
                // n maps the timeline position back to IN; anything before it (pre-roll) or after
                // it (flush) is fed as zeros.
                const auto n = start + i - head;
                buffer.setSample (ch, i, n >= 0 && n < frames ? in.getSample (ch, n) : 0.0f);
            }
        // The view wraps the first count samples of buffer without copying, so a short last block
        // reaches processBlock at its true length.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, 0, count);
        instance.processor().processBlock (view, midi);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < count; ++i)
                if (const auto n = start + i - head - latency; n >= 0 && n < frames)
                    out.setSample (ch, n, buffer.getSample (ch, i));
    }
    return out;
}

// However IN arrives, OUT is the whole-buffer render's, bit for bit: the passes
// stream a file that is never whole, and must write what a render of it whole gives.
TEST (RenderStream, AnyChunkingGivesTheWholeRendersSamples)
{
    constexpr double fs = 44100.0;
    struct Case
    {
        const char* what;
        int channels, frames;
    };
    for (const auto& c : { Case { "stereo, many blocks", 2, 100000 }, Case { "mono", 1, 30000 },
                           Case { "shorter than a block", 2, 300 }, Case { "one frame", 2, 1 } })
        for (const int chunk : { 0, 1, 997, 4096, 65536 }) // 0: everything in one push
        {
            SCOPED_TRACE (juce::String (c.what) + ", chunks of " + juce::String (chunk));
            // A fixed seed gives every case and chunk size the same noise, so the reference and
            // streamed renders see identical IN.
            std::mt19937 random (7);
            std::normal_distribution<float> noise (0.0f, 0.3f);
            juce::AudioBuffer<float> in (c.channels, c.frames);
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < c.frames; ++i)
                    in.setSample (ch, i, noise (random) * (i % 20000 < 5000 ? 1.0f : 0.1f));

            // Both instances come from this one factory with the same ceiling, so any difference
            // in OUT comes from how IN was chunked.
            const auto made = [&]
            {
                auto instance = zor::host::OfflineInstance::linkedIn (c.channels, fs, 512);
                instance->setParameter (Params::ceiling, -3.0f);
                return instance;
            };
            auto reference = made();
            const auto expected = renderWhole (*reference, in);

            auto instance = made();
            juce::AudioBuffer<float> out (c.channels, c.frames);
            out.clear();
            int64_t next = 0;
            zor::host::RenderStream stream (*instance, c.frames,
                                            [&] (const float* const* y, int64_t first, int count)
                                            {
                                                // A gtest assertion inside the callback returns only
                                                // from the callback; next tracks where the following
                                                // call must start.
                                                ASSERT_EQ (first, next) << "OUT in order, without gaps";
                                                for (int ch = 0; ch < c.channels; ++ch)
                                                    out.copyFrom (ch, static_cast<int> (first), y[ch], count);
                                                next += count;
                                            });
            for (int start = 0; start < c.frames;)
            {
                // A chunk of 0 pushes the whole file in one call; otherwise the final chunk is
                // whatever remains, e.g. 100000 frames in chunks of 997 ends on 300.
                const auto count = chunk == 0 ? c.frames : std::min (chunk, c.frames - start);
                // Two pointers are always passed; for mono, c.channels - 1 is 0, so both point at
                // the one channel.
                const float* channels[2] = { in.getReadPointer (0, start), in.getReadPointer (c.channels - 1, start) };
                stream.push (channels, count);
                start += count;
            }
            // finish must come after the last push to deliver the frames still held back by the
            // latency.
            stream.finish();
            // OUT must cover every IN frame, no more and no fewer.
            ASSERT_EQ (next, c.frames);
            for (int ch = 0; ch < c.channels; ++ch)
                ASSERT_EQ (std::memcmp (out.getReadPointer (ch), expected.getReadPointer (ch),
                                        sizeof (float) * static_cast<size_t> (c.frames)),
                           0)
                    << "channel " << ch;
        }
}
} // namespace
