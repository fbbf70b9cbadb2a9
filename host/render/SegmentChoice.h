#pragma once

#include <vector>

// Where an estimate of a whole file's figures listens, chosen from IN's 100 ms
// steps alone. IN is cut into sections of steady loudness, because material of
// another character fares otherwise under the chain at the same loudness. The
// loudest window is always a segment; then every section that matters to the
// gated loudness gets one (a share of its energy, or a share of its time near
// enough the loudest that the relative gate may let it in), even past the
// count wanted; then the rest go in proportion to the sections' energy, each
// at a spread quantile of its own section's loudness. The loudest onset after
// a quieter stretch is heard for its true peak alone: there the compressor has
// let go, and the whole render's true peak is often found.
namespace zor::host
{
// Steps [firstStep, firstStep + steps) of IN.
struct StepSpan
{
    int firstStep = 0, steps = 0;
    int end() const noexcept { return firstStep + steps; }
};

struct Segments
{
    std::vector<StepSpan> sections; // in order, covering every step
    std::vector<StepSpan> windows; // the segments, in order, none overlapping another
    std::vector<StepSpan> peaks; // heard for the true peak only
};

inline constexpr double segmentSeconds = 3.0;
inline constexpr double peakSegmentSeconds = 1.0;
inline constexpr int minSegments = 4, maxSegments = 24;

// The count wanted for a file this long: it grows with the log of the length,
// 4 up to 2 minutes, 6 at 3, 24 from 3 hours on.
int segmentsFor (double seconds);

// `energies` as GatedLoudness::stepEnergy() gives them, each `stepSeconds` long;
// `wanted` segments, the loudest window included, as far as IN has room.
Segments chooseSegments (const std::vector<double>& energies, double stepSeconds, int wanted);
} // namespace zor::host
