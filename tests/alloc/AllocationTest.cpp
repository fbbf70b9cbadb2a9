/*
 * Replaces the C allocators and the global new and delete for this test binary, so that every
 * allocation passes through noteAllocation. It counts only allocations made on a thread whose
 * thread-local flag is set, and AudioScope sets that flag for one scope. One test proves that a
 * deliberate new[] is counted. The other drives processBlock through ten thousand random-length
 * blocks with moving settings, in stereo and then mono, and requires the count to stay where it
 * was. The replacements forward to glibc's internal entry points.
 */
#include "offline/OfflineInstance.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

// Every heap allocation of this test binary passes through here; those made on
// a thread while it is marked as inside processBlock are counted.
namespace
{
// Each thread starts with the flag off, so allocations made on other threads are never counted.
thread_local bool insideAudioCallback = false;
// Relaxed ordering is enough because only the total matters, and it is read back on the same
// thread.
std::atomic<long> audioAllocations { 0 };

void noteAllocation()
{
    if (insideAudioCallback)
        audioAllocations.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

extern "C"
{
// These are the C library's own allocators; the replacements call them rather than malloc, which
// would land back in the replacement.
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);

void* malloc (size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    noteAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* p, size_t size)
{
    noteAllocation();
    return __libc_realloc (p, size);
}

void* memalign (size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** out, size_t alignment, size_t size)
{
    noteAllocation();
    *out = __libc_memalign (alignment, size);
    return *out != nullptr ? 0 : ENOMEM;
}

void* aligned_alloc (size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}
}

// operator new in libstdc++ calls malloc, so it is counted above; these make
// that independent of how the library was built.
void* operator new (size_t size)
{
    // Size 0 is bumped to 1 so that each new returns a distinct pointer, and a failure throws
    // instead of returning null.
    if (void* p = malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (size_t size) { return operator new (size); }
// Releasing memory is not counted; only acquiring it is.
void operator delete (void* p) noexcept { free (p); }
void operator delete[] (void* p) noexcept { free (p); }
void operator delete (void* p, size_t) noexcept { free (p); }
void operator delete[] (void* p, size_t) noexcept { free (p); }

namespace
{
using namespace zor::test;

struct AudioScope
{
    // Not nestable: leaving any scope clears the flag.
    AudioScope() { insideAudioCallback = true; }
    ~AudioScope() { insideAudioCallback = false; }
};

TEST (Allocation, CountingSeesAnAllocation)
{
    const auto before = audioAllocations.load();
    {
        AudioScope scope;
        // This goes through operator new[], operator new and then malloc, and is counted once, in
        // malloc.
        std::unique_ptr<int[]> p (new int[16]);
        p[0] = 1;
    }
    // Without this check, a counter that saw nothing would let the next test pass regardless.
    EXPECT_GT (audioAllocations.load(), before) << "the counter must see what it is meant to catch";
}

TEST (Allocation, ProcessBlockNeverAllocates)
{
    for (const int channels : { 2, 1 })
    {
        // The instance is set up before the baseline is read and outside any scope, so its
        // allocations do not count.
        auto instance = zor::host::OfflineInstance::linkedIn (channels, 48000.0, 4096);
        ASSERT_NE (instance, nullptr);
        auto& p = instance->linked();
        juce::AudioBuffer<float> block (channels, 4096);
        juce::MidiBuffer midi;
        std::mt19937 rng (77);
        // Block sizes run from 0 to 4096 inclusive, so empty blocks and full-size blocks both
        // occur.
        std::uniform_int_distribution<int> sizes (0, 4096);
        std::normal_distribution<float> noise (0.0f, 0.3f);

        const auto before = audioAllocations.load();
        for (int i = 0; i < 10000; ++i)
        {
            // Settings move between blocks, as a host's automation would.
            if (i % 7 == 0)
            {
                // This runs on every seventh block and outside the scope. The ceiling steps from 0
                // to −3 dB, and bypass is on only when i is a multiple of 350. The limiter is
                // classic at i = 0, true peak at 7 and 14, and classic again at 21.
                instance->setParameter ("intensity", (float) (i % 101));
                instance->setParameter ("ceiling", -0.1f * (float) (i % 31));
                instance->setParameter ("target", (float) (i % 4));
                instance->setParameter ("tone", (float) (i % 3));
                instance->setParameter ("bypass", i % 50 == 0 ? 1.0f : 0.0f);
                // Both modes, and the switch between.
                instance->setParameter ("limiter", (i / 7) % 3 == 0 ? 0.0f : 1.0f);
            }
            if (i % 500 == 0)
                p.startLearning();
            const int n = sizes (rng);
            for (int ch = 0; ch < channels; ++ch)
                for (int s = 0; s < n; ++s)
                    block.setSample (ch, s, noise (rng));
            // The view is built before the scope opens, so its own setup is not counted.
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), channels, n);
            AudioScope scope;
            p.processBlock (view, midi);
        }
        EXPECT_EQ (audioAllocations.load() - before, 0) << channels << " channels";
    }
}
} // namespace
