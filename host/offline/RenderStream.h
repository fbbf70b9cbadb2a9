#pragma once

#include "offline/OfflineInstance.h"

#include <cstdint>
#include <functional>

// A render fed IN a stretch at a time and giving OUT as it becomes final, so
// that neither is ever whole in memory: the same blocks, pre-roll, latency
// removal and flush as OfflineInstance::render, and so the same samples.
namespace zor::host
{
class RenderStream
{
public:
    // OUT's frames [first, first + count), in order, final.
    using Emit = std::function<void (const float* const* channels, int64_t first, int count)>;

    using AfterBlock = OfflineInstance::AfterBlock;

    // `frames` of IN will come; `activity`, when given (linked in), adds up the
    // chain's activity over OUT. Plays the pre-roll.
    RenderStream (OfflineInstance& instance, int64_t frames, Emit emit, RenderActivity* activity = nullptr,
                  AfterBlock afterBlock = {});

    // IN's next `count` frames, `instance.channels()` of them.
    void push (const float* const* channels, int count);

    // Once all of IN has come: the delay flushed with silence.
    void finish();

private:
    void fill (const float* const* channels, int from, int count);
    void processBlock();

    OfflineInstance& instance;
    const int64_t frames;
    const Emit emit;
    RenderActivity* const activity;
    const AfterBlock afterBlock;
    const int head, latency;
    const int64_t total;
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
    int64_t blockStart = 0; // on the timeline of pre-roll, IN and flush
    int filled = 0;
    int64_t pushed = 0;
};
} // namespace zor::host
