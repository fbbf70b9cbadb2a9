#include "audiofile/RemovedOnSignal.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <unistd.h>

namespace zor::host
{
namespace
{
// Two workers each write OUT and its side files at once; a file that finds no
// free slot is written unguarded, as before.
constexpr int slotCount = 64;
constexpr size_t pathBytes = 4096;

enum SlotState : int
{
    freeSlot,
    filling,
    armed
};

// Filled before any signal needs it: the handler reads only armed slots, and
// only lock-free atomics and fixed buffers.
struct Slot
{
    std::atomic<int> state { freeSlot };
    char path[pathBytes] {};
};
static_assert (std::atomic<int>::is_always_lock_free);

std::array<Slot, slotCount> slots;

constexpr int handled[] = { SIGINT, SIGTERM };
struct sigaction previous[std::size (handled)] {};

void removeAndResignal (int number)
{
    const auto saved = errno;
    for (auto& s : slots)
        if (s.state.load (std::memory_order_acquire) == armed)
            ::unlink (s.path);
    for (size_t i = 0; i < std::size (handled); ++i)
        if (handled[i] == number)
            ::sigaction (number, &previous[i], nullptr);
    errno = saved;
    // Blocked until this handler returns, then taken as the previous action takes it.
    ::raise (number);
}

void installOnce()
{
    static const bool installed = []
    {
        struct sigaction action
        {
        };
        action.sa_handler = removeAndResignal;
        sigemptyset (&action.sa_mask);
        for (const auto number : handled)
            sigaddset (&action.sa_mask, number);
        for (size_t i = 0; i < std::size (handled); ++i)
        {
            // A signal the process was started ignoring (nohup, a background job) stays ignored.
            if (::sigaction (handled[i], nullptr, &previous[i]) != 0 || previous[i].sa_handler == SIG_IGN)
                continue;
            ::sigaction (handled[i], &action, nullptr);
        }
        return true;
    }();
    juce::ignoreUnused (installed);
}
} // namespace

RemovedOnSignal::RemovedOnSignal (const juce::File& file)
{
    installOnce();
    const auto path = file.getFullPathName();
    const auto bytes = path.getNumBytesAsUTF8();
    if (bytes >= pathBytes)
        return;
    for (int i = 0; i < slotCount; ++i)
    {
        auto expected = static_cast<int> (freeSlot);
        if (slots[static_cast<size_t> (i)].state.compare_exchange_strong (expected, filling))
        {
            auto& s = slots[static_cast<size_t> (i)];
            std::memcpy (s.path, path.toRawUTF8(), bytes + 1);
            s.state.store (armed, std::memory_order_release);
            slot = i;
            return;
        }
    }
}

void RemovedOnSignal::release() noexcept
{
    if (slot >= 0)
        slots[static_cast<size_t> (slot)].state.store (freeSlot, std::memory_order_release);
    slot = -1;
}
} // namespace zor::host
