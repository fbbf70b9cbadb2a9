#pragma once

#include "render/AudioFiles.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <vector>

// Loudness and peak measurements of whole files, and the report
// a render prints about what it did.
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
                                 const MeasureOptions& options = {}, const ProgressFn& progress = {});

// The two halves of measureLoudness(), which touch nothing in common and may run
// on two threads at once: everything but the true peak, and the true peak with
// the overs. Each gives what the whole measurement gives for its part.
LoudnessFigures measureProgramme (const juce::AudioBuffer<float>& audio, double sampleRate,
                                  const MeasureOptions& options = {}, const ProgressFn& progress = {});
TruePeakFigures measureTruePeak (const juce::AudioBuffer<float>& audio, double sampleRate,
                                 std::optional<double> ceilingDb = {});

// One render of a file on its way to the target, measured as it was rendered.
struct PassFigures
{
    float gainDb = 0.0f, ceilingDb = 0.0f; // the state's learned gain and "ceiling"
    LoudnessFigures out; // overs counted against the ceiling asked for
    int64_t clampedSamples = 0; // samples (not frames) held at the ceiling by the limiter's final clamp
};

struct RenderReport
{
    juce::String input, output;
    double sampleRate = 0.0;
    int channels = 0;
    int64_t frames = 0;
    juce::String inputFormat, outputFormat;

    float targetLufs = 0.0f;
    juce::String tone;
    float intensity = 0.0f;
    float ceilingDb = 0.0f;
    int blockSize = 0;

    bool newLearn = true;
    juce::String stateIn;
    double learnStartSeconds = 0.0, learnSeconds = 0.0;
    float learnWindowLufs = 0.0f; // the plug-in's own meter over the learn window
    float gainDb = 0.0f, tiltDb = 0.0f;

    // How the render came to its gain after the learn.
    std::vector<PassFigures> passes;
    size_t chosenPass = 0;
    juce::String stopReason, stopExplanation;
    bool reached = false; // OUT within the tolerance of the target
    double clampGuardShare = 0.0;
    juce::StringArray presets; // preset files written
    const PassFigures& final() const { return passes.at (chosenPass); }
    double clampedShare() const noexcept
    {
        return frames > 0 && ! passes.empty()
            ? static_cast<double> (passes[chosenPass].clampedSamples) / static_cast<double> (frames * channels)
            : 0.0;
    }

    LoudnessFigures in, out;
    double elapsedSeconds = 0.0;
    juce::StringArray warnings;

    double seconds() const noexcept { return sampleRate > 0.0 ? static_cast<double> (frames) / sampleRate : 0.0; }
    double realTimeFactor() const noexcept { return elapsedSeconds > 0.0 ? seconds() / elapsedSeconds : 0.0; }
};

juce::String formatText (const RenderReport& report);
juce::var toJson (const RenderReport& report);
} // namespace zor::host
