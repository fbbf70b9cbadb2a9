#pragma once

#include <cstddef>

namespace zor
{
// Envelopes are turned into gains in runs of this many samples.
inline constexpr size_t compressorChunk = 32;

// Gains of the compressor's static curve for a run of detector envelopes:
// level in dB, soft knee of 6 dB around the threshold, 10^(-gr/20), muted at
// 100 dB of reduction. Compiled so that the logarithms and powers are taken four
// at a time; the run is always whole, so that every sample takes the same
// vector path and the result never depends on where a block was split. The
// reductions in dB come out too, for the chain's account of its work.
void compressorGains (const float (&envelopes)[compressorChunk], float (&gains)[compressorChunk],
                      float (&reductionsDb)[compressorChunk], float thresholdDb, float ratio) noexcept;
} // namespace zor
