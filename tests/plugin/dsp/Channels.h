#pragma once

#include <algorithm>
#include <random>
#include <vector>

namespace zor::test
{
// Equal-length channels for the in-place process functions. The pointer array
// is rebuilt on each call so that a copy never writes into its original.
struct Channels
{
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;

    Channels (size_t count, size_t length, float value = 0.0f)
        : data (count, std::vector<float> (length, value))
    {
    }

    float* const* get()
    {
        pointers.clear();
        for (auto& channel : data)
            pointers.push_back (channel.data());
        return pointers.data();
    }

    size_t count() const { return data.size(); }
    size_t length() const { return data.front().size(); }
};

// Runs stereo channels through an in-place process (channels, count, length) in
// blocks of random length 0…maxBlock, fixed seed: what a host's varying block
// sizes do to a stage.
template <typename Process>
void processInRandomBlocks (Channels& ch, size_t maxBlock, Process&& process)
{
    std::mt19937 rng (99);
    std::uniform_int_distribution<size_t> blockLength (0, maxBlock);
    for (size_t start = 0; start < ch.length();)
    {
        const auto n = std::min (blockLength (rng), ch.length() - start);
        float* const pointers[] = { ch.data[0].data() + start, ch.data[1].data() + start };
        process (pointers, size_t { 2 }, n);
        start += n;
    }
}

inline Channels noise (size_t count, size_t length, float amplitude, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    Channels ch (count, length);
    for (auto& channel : ch.data)
        for (auto& x : channel)
            x = dist (rng);
    return ch;
}
} // namespace zor::test
