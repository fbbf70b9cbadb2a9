/*
 * Runs the processor over one timeline: head frames of silence as pre-roll, then IN, then latency
 * frames of silence, cut into blocks that start at frame zero. push and finish fill the one block
 * buffer and process it whenever it is full or at the end. processBlock maps each block's frames
 * onto OUT, emits only the frames inside [0, frames), and reports activity and progress. The
 * constructor plays the pre-roll, so pushes come after it and finish comes last.
 */
#include "offline/RenderStream.h"

#include <algorithm>

namespace zor::host
{
RenderStream::RenderStream (OfflineInstance& i, int64_t inFrames, Emit e, RenderActivity* a, AfterBlock after)
    : instance (i)
    , frames (inFrames)
    , emit (std::move (e))
    , activity (a)
    , afterBlock (std::move (after))
    , head (i.preRollFrames())
    , latency (i.processor().getLatencySamples())
    , total (head + inFrames + latency)
    , block (i.channels(), i.blockSize())
{
    jassert (activity == nullptr || instance.isLinkedIn());
    // The pre-roll is whole blocks of silence.
    for (int start = 0; start < head; start += instance.blockSize())
    {
        block.clear();
        filled = instance.blockSize();
        processBlock();
    }
}

void RenderStream::push (const float* const* channels, int count)
{
    jassert (pushed + count <= frames);
    for (int done = 0; done < count;)
    {
        // A push may end with a block only partly filled, which the next push or finish completes,
        // so the blocks are the same however IN is split.
        const auto run = std::min (count - done, instance.blockSize() - filled);
        fill (channels, done, run);
        done += run;
        if (filled == instance.blockSize())
            processBlock();
    }
    pushed += count;
}

void RenderStream::finish()
{
    jassert (pushed == frames);
    // Silence after IN, in blocks on the same grid, the last one shorter.
    while (blockStart + filled < total)
    {
        const auto run =
            static_cast<int> (std::min<int64_t> (instance.blockSize() - filled, total - blockStart - filled));
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            block.clear (ch, filled, run);
        filled += run;
        if (filled == instance.blockSize() || blockStart + filled == total)
            processBlock();
    }
}

void RenderStream::fill (const float* const* channels, int from, int count)
{
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
        block.copyFrom (ch, filled, channels[ch] + from, count);
    filled += count;
}

void RenderStream::processBlock()
{
    const auto count = filled;
    juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), block.getNumChannels(), 0, count);
    instance.processor().processBlock (view, midi);
    // Frame i of the block is OUT's frame blockStart + i - head - latency.
    const auto firstOut = blockStart - head - latency;
    if (activity != nullptr)
        activity->add (instance.linked().lastBlockActivity(), static_cast<int> (firstOut), count,
                       static_cast<int> (frames));
    const auto from = std::max<int64_t> (0, -firstOut);
    // to cuts off the flush frames that lie past OUT's end.
    const auto to = std::min<int64_t> (count, frames - firstOut);
    if (to > from)
    {
        // A mono block gives its single channel for both pointers, so Emit always receives two.
        const float* out[2] = { block.getReadPointer (0, static_cast<int> (from)),
                                block.getReadPointer (block.getNumChannels() > 1 ? 1 : 0, static_cast<int> (from)) };
        emit (out, firstOut + from, static_cast<int> (to - from));
    }
    blockStart += count;
    filled = 0;
    if (afterBlock)
        afterBlock (firstOut, count);
}
} // namespace zor::host
