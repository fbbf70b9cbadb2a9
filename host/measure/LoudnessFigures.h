#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <vector>

// Loudness and peak figures of a whole programme, as the render's report gives them.
namespace zor::host
{
// The true-peak half of the figures, measured in a pass of its own.
struct TruePeakFigures
{
    double truePeakDbtp = 0.0;
    int oversampling = 1;
    int overs = 0;
    std::vector<double> overSeconds;
    int64_t clampedSamples = 0; // at or above a clamp level, when one is given
};

struct LoudnessFigures
{
    // -infinity stands for "nothing to measure" (silence).
    double integratedLufs = 0.0;
    double rangeLu = 0.0;
    double samplePeakDbfs = 0.0;
    double truePeakDbtp = 0.0;
    int truePeakOversampling = 1;

    // Only counted when a ceiling is given: stretches of audio whose true peak
    // exceeds it by more than overToleranceDb; stretches closer than
    // overMergeSeconds count as one.
    int overs = 0;
    std::vector<double> overSeconds;

    // Start of the loudest stretch of findLoudestSeconds, when asked for.
    int loudestStart = 0;
    double loudestLufs = 0.0;

    void take (TruePeakFigures&& peaks);
};

inline constexpr double overToleranceDb = 0.001;
inline constexpr double overMergeSeconds = 0.001;

struct MeasureOptions
{
    std::optional<double> ceilingDb;
    std::optional<double> findLoudestSeconds;
};

// Integrated loudness, loudness range, sample and true peak (the true peak
// includes what the last samples ring into the silence after the file).
LoudnessFigures measureLoudness (const juce::AudioBuffer<float>& audio, double sampleRate,
                                 const MeasureOptions& options = {});

// The two halves of measureLoudness(), which touch nothing in common and may run
// on two threads at once: everything but the true peak, and the true peak with
// the overs. Each gives what the whole measurement gives for its part.
LoudnessFigures measureProgramme (const juce::AudioBuffer<float>& audio, double sampleRate,
                                  const MeasureOptions& options = {});
TruePeakFigures measureTruePeak (const juce::AudioBuffer<float>& audio, double sampleRate,
                                 std::optional<double> ceilingDb = {});
} // namespace zor::host
