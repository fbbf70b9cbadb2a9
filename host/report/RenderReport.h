#pragma once

#include "measure/LoudnessFigures.h"
#include "render/Passes.h"

#include <optional>
#include <vector>

// What a render did to one file, as text for a person and as JSON.
namespace zor::host
{
// A render toward a reference track: what it heard of REF, and how near OUT came.
struct ReferenceMatch
{
    juce::String path;
    double sampleRate = 0.0;
    int channels = 0;
    LoudnessFigures figures;
    float balanceDb = 0.0f; // REF's, over its whole length
    // IN's and OUT's, over the learn window (windowStart, windowFrames of IN's frames)
    float inBalanceDb = 0.0f, outBalanceDb = 0.0f;
    int windowStart = 0, windowFrames = 0;
    int tiltRenders = 0; // renders of the window that found the tilt
    bool tiltAtLimit = false; // the tilt stopped at its limit short of REF's balance
    bool targetFromReference = true; // false: --target set the target
    float savedTargetLufs = 0.0f; // the "target" choice the state holds

    float balanceLeftDb() const noexcept { return outBalanceDb - balanceDb; }
    bool balanceReached() const noexcept;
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
    juce::String limiterMode; // product::limiterModes' word
    int blockSize = 0;

    bool newLearn = true;
    juce::String stateIn;
    double learnStartSeconds = 0.0, learnSeconds = 0.0;
    float learnWindowLufs = 0.0f; // the plug-in's own meter over the learn window
    float gainDb = 0.0f, tiltDb = 0.0f;

    // How the render came to its gain after the learn: predicted from segments,
    // then rendered whole.
    std::vector<PassFigures> estimates;
    std::vector<PassFigures> passes;
    size_t chosenPass = 0;
    juce::String stopReason, stopExplanation;
    bool reached = false; // OUT within the tolerance of the target
    double clampGuardShare = 0.0;
    double limiterGuardShare = 0.0; // 0: no guard (the classic limiter)
    juce::StringArray presets; // preset files written
    juce::String plot; // the picture drawn, or empty
    const PassFigures& final() const { return passes.at (chosenPass); }
    double clampedShare() const noexcept
    {
        return frames > 0 && ! passes.empty()
            ? static_cast<double> (passes[chosenPass].clampedSamples) / static_cast<double> (frames * channels)
            : 0.0;
    }

    std::optional<ReferenceMatch> reference;

    LoudnessFigures in, out;
    double elapsedSeconds = 0.0;
    juce::StringArray warnings;

    double seconds() const noexcept { return sampleRate > 0.0 ? static_cast<double> (frames) / sampleRate : 0.0; }
    double realTimeFactor() const noexcept { return elapsedSeconds > 0.0 ? seconds() / elapsedSeconds : 0.0; }
};

juce::String formatText (const RenderReport& report);

// The figures a picture of the master carries beside it: groups of short lines,
// each group under a heading that ends with a colon.
juce::StringArray captionOf (const RenderReport& report);
juce::var toJson (const RenderReport& report);

// JSON as veska writes it: JUCE's layout with "\n" lines, ending in one.
juce::String jsonText (const juce::var& json);
} // namespace zor::host
