#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zor
{
// Lock-free hand-over of the mono output from the audio thread to the spectrum
// view: a ring and a running counter, nothing else. One writer, any number of
// readers; a reader never blocks the writer and takes whatever is newest.
struct AnalysisTap
{
    static constexpr size_t size = 4096, snapshotSize = 2048;

    // Only the newest half is ever read; the other half lets the writer run that
    // far ahead of a copy in progress before it overwrites what the copy covers.
    static_assert (snapshotSize * 2 == size && (size & (size - 1)) == 0);

    // 4096 divides 2^32, so the slot sequence runs on seamlessly when the counter wraps.
    static constexpr uint32_t mask = size - 1;

    // The audio thread must never take a hidden lock.
    static_assert (std::atomic<float>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free);

    std::atomic<float> samples[size] = {};
    std::atomic<uint32_t> writeIndex { 0 };

    // Audio thread.
    void push (float value) noexcept
    {
        // The writer is the only thread that changes the counter, so it may read
        // its own last store without ordering.
        const auto w = writeIndex.load (std::memory_order_relaxed);
        samples[w & mask].store (value, std::memory_order_relaxed);
        writeIndex.store (w + 1, std::memory_order_release);
    }

    // Message thread. Copies the newest snapshotSize values, oldest first, and
    // returns the counter the copy ends at. The acquire pairs with the writer's
    // release: every slot the counter covers has been written before it is read.
    uint32_t snapshot (float* destination) const noexcept
    {
        const auto w = writeIndex.load (std::memory_order_acquire);
        const auto first = w - static_cast<uint32_t> (snapshotSize);

        for (uint32_t k = 0; k < snapshotSize; ++k)
            destination[k] = samples[(first + k) & mask].load (std::memory_order_relaxed);

        return w;
    }
};
} // namespace zor
