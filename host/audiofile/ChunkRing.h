#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Audio handed on in chunks through a few buffers that go round: a producer
// fills one while its consumers, each on a thread of its own, read those
// before it in order. The producer waits for a buffer every consumer has
// finished with, so memory stays a few chunks however long the audio.
namespace zor::host
{
struct Chunk
{
    juce::AudioBuffer<float> audio;
    int64_t start = 0; // of the whole stream
    int frames = 0;
    const float* const* channels() const noexcept { return audio.getArrayOfReadPointers(); }
};

class ChunkRing
{
public:
    using Consume = std::function<void (const Chunk&)>;

    ChunkRing (int channels, int framesEach, std::vector<Consume> consumers, int buffers = 3)
        : slots (static_cast<size_t> (buffers))
        , done (consumers.size(), 0)
    {
        for (auto& slot : slots)
            slot.audio.setSize (channels, framesEach);
        for (size_t i = 0; i < consumers.size(); ++i)
            threads.emplace_back ([this, i, consume = std::move (consumers[i])] { run (i, consume); });
    }

    // What was published is still read, also after a producer that stopped early.
    ~ChunkRing() { close(); }

    // Producer's thread: the buffer to fill next, once every consumer has read it.
    Chunk& next()
    {
        std::unique_lock<std::mutex> hold (lock);
        freed.wait (hold, [this] { return published - oldestUnread() < static_cast<int64_t> (slots.size()); });
        return slots[static_cast<size_t> (published % static_cast<int64_t> (slots.size()))];
    }

    // Producer's thread: the buffer next() gave is filled.
    void publish()
    {
        {
            const std::lock_guard<std::mutex> hold (lock);
            ++published;
        }
        ready.notify_all();
    }

    // Producer's thread: no more chunks; waits until every consumer has read all.
    void close()
    {
        {
            const std::lock_guard<std::mutex> hold (lock);
            closed = true;
        }
        ready.notify_all();
        for (auto& t : threads)
            if (t.joinable())
                t.join();
    }

private:
    int64_t oldestUnread() const
    {
        int64_t oldest = published;
        for (const auto d : done)
            oldest = std::min (oldest, d);
        return oldest;
    }

    void run (size_t consumer, const Consume& consume)
    {
        for (;;)
        {
            const Chunk* chunk = nullptr;
            {
                std::unique_lock<std::mutex> hold (lock);
                ready.wait (hold, [&] { return done[consumer] < published || closed; });
                if (done[consumer] == published)
                    return;
                chunk = &slots[static_cast<size_t> (done[consumer] % static_cast<int64_t> (slots.size()))];
            }
            consume (*chunk);
            {
                const std::lock_guard<std::mutex> hold (lock);
                ++done[consumer];
            }
            freed.notify_all();
        }
    }

    std::vector<Chunk> slots;
    std::mutex lock;
    std::condition_variable ready, freed;
    int64_t published = 0;
    std::vector<int64_t> done; // chunks each consumer has read
    bool closed = false;
    std::vector<std::thread> threads; // last: they start once everything they touch exists
};
} // namespace zor::host
