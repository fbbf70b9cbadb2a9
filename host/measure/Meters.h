#pragma once

#include "measure/GatedLoudness.h"
#include "measure/LoudnessFigures.h"
#include "measure/TruePeakMeter.h"

#include <optional>
#include <vector>

// The report's measurements of a buffer that may still be being written: each
// meter is fed stretches of it as they become final, so it can follow a read
// or a render on a thread of its own.
namespace zor::host
{
// Integrated loudness, loudness range and sample peak, and where the loudest
// stretch of a given length starts (ungated, in 0.1 s steps).
class ProgrammeMeter
{
public:
    ProgrammeMeter (const juce::AudioBuffer<float>& audio, double sampleRate,
                    std::optional<double> findLoudestSeconds = {});

    // Frames [from, to) of the audio, after all frames before them.
    void add (int from, int to);
    LoudnessFigures finish();

private:
    const juce::AudioBuffer<float>& audio;
    GatedLoudness loudness;

    // The loudest stretch: the energies of its steps, summed as they slide.
    int windowFrames = 0, windowSteps = 0;
    double windowSum = 0.0, loudestSum = -1.0;
    int stepsSeen = 0;
    int loudestStart = 0;
};

// Our true-peak meter, with the overs above a ceiling (frame by frame, where
// the peak becomes known) and the samples at or above a clamp level.
class PeakMeter
{
public:
    PeakMeter (const juce::AudioBuffer<float>& audio, double sampleRate, std::optional<double> ceilingDb = {},
               std::optional<float> clampLevel = {});

    void add (int from, int to);
    // Feeds the silence after the audio, which the last samples ring into.
    TruePeakFigures finish();

private:
    void countOvers (int start, int count);

    const juce::AudioBuffer<float>& audio;
    double sampleRate;
    TruePeakMeter meter;
    std::optional<double> threshold;
    std::optional<float> clamp;
    int64_t mergeFrames;
    int64_t sinceLastOver;
    std::vector<float> framePeaks;
    TruePeakFigures figures;
};
} // namespace zor::host
