#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace zor
{
// How hard the output chain worked over a stretch of frames: the limiter's gain
// reduction as its largest and as the time spent beyond three depths, and the
// compressor's as a sum to average. The chain gives one for every block; a host
// that renders offline adds them up.
struct ChainActivity
{
    static constexpr std::array<float, 3> depthsDb { 1.0f, 3.0f, 6.0f };

    uint64_t frames = 0;
    float limiterLargestDb = 0.0f; // reduction, so 0 or more
    std::array<uint64_t, 3> limiterFramesBeyond {}; // frames reduced by more than depthsDb[k]
    double compressorSumDb = 0.0; // the compressor's reduction, summed over the frames

    void add (const ChainActivity& other) noexcept
    {
        frames += other.frames;
        limiterLargestDb = std::max (limiterLargestDb, other.limiterLargestDb);
        for (size_t k = 0; k < depthsDb.size(); ++k)
            limiterFramesBeyond[k] += other.limiterFramesBeyond[k];
        compressorSumDb += other.compressorSumDb;
    }

    double limiterShareBeyond (size_t k) const noexcept
    {
        return frames > 0 ? static_cast<double> (limiterFramesBeyond[k]) / static_cast<double> (frames) : 0.0;
    }

    double compressorAverageDb() const noexcept
    {
        return frames > 0 ? compressorSumDb / static_cast<double> (frames) : 0.0;
    }
};
} // namespace zor
