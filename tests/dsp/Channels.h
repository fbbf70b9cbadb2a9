#pragma once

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
