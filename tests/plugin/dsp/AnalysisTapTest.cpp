#include "AnalysisTap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <thread>

namespace
{
using zor::AnalysisTap;
using Snapshot = std::array<float, AnalysisTap::snapshotSize>;

// Pushes 0, 1, 2, … (exact as floats well past any count used here).
void pushCount (AnalysisTap& tap, uint32_t count)
{
    for (uint32_t k = 0; k < count; ++k)
        tap.push (static_cast<float> (k));
}

TEST (AnalysisTap, StartsAsZerosWhateverTheMemoryHeld)
{
    // Default-initialised in dirty storage, as a member of a processor is.
    alignas (AnalysisTap) unsigned char storage[sizeof (AnalysisTap)];
    std::memset (storage, 0xFF, sizeof (storage));
    auto* tap = new (storage) AnalysisTap;

    Snapshot snap;
    snap.fill (-1.0f);
    EXPECT_EQ (tap->snapshot (snap.data()), 0u);
    for (size_t k = 0; k < snap.size(); ++k)
        ASSERT_EQ (snap[k], 0.0f) << "position " << k;

    tap->~AnalysisTap();
}

TEST (AnalysisTap, SnapshotHoldsTheNewestHalfOldestFirst)
{
    auto tap = std::make_unique<AnalysisTap>();
    pushCount (*tap, 5000);
    EXPECT_EQ (tap->writeIndex.load(), 5000u);

    // 5000 − 2048 = 2952: slots 2952 … 4095, then 0 … 903.
    Snapshot snap;
    EXPECT_EQ (tap->snapshot (snap.data()), 5000u);
    for (size_t k = 0; k < snap.size(); ++k)
        ASSERT_EQ (snap[k], static_cast<float> (2952 + k)) << "position " << k;
    EXPECT_EQ (tap->samples[903].load(), 4999.0f);
    EXPECT_EQ (tap->samples[904].load(), 904.0f);
}

TEST (AnalysisTap, SlotsRunOnAcrossTheCounterWrap)
{
    auto tap = std::make_unique<AnalysisTap>();
    tap->writeIndex = 0u - 1000u; // 2^32 − 1000
    pushCount (*tap, 3000);

    EXPECT_EQ (tap->writeIndex.load(), 2000u);
    EXPECT_EQ (tap->samples[0xFFF].load(), 999.0f) << "written at counter 2^32 - 1";
    EXPECT_EQ (tap->samples[0].load(), 1000.0f) << "written at counter 0";

    // 3000 pushed, the newest 2048 are 952 … 2999.
    Snapshot snap;
    EXPECT_EQ (tap->snapshot (snap.data()), 2000u);
    for (size_t k = 0; k < snap.size(); ++k)
        ASSERT_EQ (snap[k], static_cast<float> (952 + k)) << "position " << k;
}

// Checks one snapshot taken while the writer pushes 0, 1, 2, …, so that the
// value pushed at counter c is c. Position k covers counter c = w − 2048 + k.
// Everything below w was published before w, so the slot holds c itself, or a
// newer value of the same slot if the writer lapped the copy (c + 4096·m,
// tolerated); before the first lap a slot may still hold its initial 0. A
// value older than c, or one that belongs to another slot, is a fault.
std::string checkSnapshot (const Snapshot& snap, uint32_t w, uint32_t total)
{
    for (size_t k = 0; k < snap.size(); ++k)
    {
        const auto c = static_cast<int64_t> (w) - static_cast<int64_t> (snap.size()) + static_cast<int64_t> (k);
        const auto v = static_cast<int64_t> (snap[k]);
        const auto initialZero = c < 0 && snap[k] == 0.0f;
        const auto valid = static_cast<float> (v) == snap[k] && v < total && v >= c && (v - c) % 4096 == 0;
        if (! (initialZero || valid))
        {
            std::ostringstream out;
            out << "counter " << w << ", position " << k << " (counter " << c << ") holds " << snap[k];
            return out.str();
        }
    }
    return {};
}

TEST (AnalysisTap, ReadersRacingTheWriterSeeNothingStale)
{
    constexpr uint32_t total = 1u << 19;
    auto tap = std::make_unique<AnalysisTap>();
    std::atomic<bool> done { false };

    std::thread writer (
        [&]
        {
            // Bursts of random length with yields, so that copies overlap pushes
            // in many different ways.
            std::mt19937 rng (7);
            std::uniform_int_distribution<uint32_t> burst (1, 3000);
            for (uint32_t k = 0; k < total;)
            {
                for (const auto end = std::min (total, k + burst (rng)); k < end; ++k)
                    tap->push (static_cast<float> (k));
                std::this_thread::yield();
            }
            done = true;
        });

    struct Reader
    {
        std::string failure;
        uint32_t snapshots = 0;
    };
    Reader readers[2];
    const auto read = [&] (Reader& r)
    {
        Snapshot snap;
        uint32_t previous = 0;
        bool last = false;
        while (r.failure.empty() && ! last)
        {
            last = done; // one more snapshot after the writer has finished
            const auto w = tap->snapshot (snap.data());
            ++r.snapshots;
            if (w < previous || w > total)
                r.failure = "counter went from " + std::to_string (previous) + " to " + std::to_string (w);
            else
                r.failure = checkSnapshot (snap, w, total);
            previous = w;
        }
    };
    std::thread first (read, std::ref (readers[0]));
    std::thread second (read, std::ref (readers[1]));
    writer.join();
    first.join();
    second.join();

    for (const auto& r : readers)
        EXPECT_TRUE (r.failure.empty()) << r.failure << " (after " << r.snapshots << " snapshots)";

    // With the writer stopped a snapshot is exact.
    Snapshot snap;
    ASSERT_EQ (tap->snapshot (snap.data()), total);
    for (size_t k = 0; k < snap.size(); ++k)
        ASSERT_EQ (snap[k], static_cast<float> (total - snap.size() + k)) << "position " << k;
}
} // namespace
