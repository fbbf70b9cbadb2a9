#pragma once

#include "measure/GatedLoudness.h"
#include "measure/LoudnessFigures.h"
#include "measure/TruePeakMeter.h"

#include <cstdint>
#include <optional>
#include <vector>

// The report's measurements of a programme fed in chunks as they become final,
// so that they can follow a read or a render on a thread of their own and no
// whole programme need be held. Any chunking gives the same bits.
namespace zor::host
{
// Integrated loudness, loudness range and sample peak, and where the loudest
// stretch of a given length starts (ungated, in 0.1 s steps).
class ProgrammeMeter
{
public:
    // Room for expectedSeconds of steps is reserved; a longer programme is still measured right.
    // Throws std::invalid_argument where GatedLoudness does.
    ProgrammeMeter (double sampleRate, int channels, double expectedSeconds,
                    std::optional<double> findLoudestSeconds = {});

    // The next `frames` of each of the channels, after all frames before them.
    void add (const float* const* channels, int frames);
    LoudnessFigures finish();

    // Every whole step so far: its mean K-weighted energy, as GatedLoudness::stepEnergy() gives it.
    std::vector<double> stepEnergies() const;
    int stepFrames() const noexcept { return loudness.stepFrames(); }

private:
    GatedLoudness loudness;
    int64_t framesSeen = 0;

    // The loudest stretch: the energies of its steps, summed as they slide.
    int64_t windowFrames = 0;
    int windowSteps = 0;
    double windowSum = 0.0, loudestSum = -1.0;
    int stepsSeen = 0;
    int64_t loudestStart = 0;
};

// Our true-peak meter, with the overs above a ceiling (frame by frame, where
// the peak becomes known) and the samples at or above a clamp level.
class PeakMeter
{
public:
    // Throws std::invalid_argument where TruePeakMeter does.
    PeakMeter (double sampleRate, int channels, std::optional<double> ceilingDb = {},
               std::optional<float> clampLevel = {});

    // The next `frames` of each of the channels, after all frames before them.
    void add (const float* const* channels, int frames);
    // Feeds the silence after the audio, which the last samples ring into.
    TruePeakFigures finish();

private:
    void countOvers (int64_t start, int count);

    int numChannels;
    double sampleRate;
    TruePeakMeter meter;
    std::optional<double> threshold;
    std::optional<float> clamp;
    int64_t mergeFrames;
    int64_t sinceLastOver;
    int64_t framesSeen = 0;
    std::vector<float> framePeaks;
    std::vector<const float*> at;
    TruePeakFigures figures;
};
} // namespace zor::host
