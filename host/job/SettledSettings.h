#pragma once

#include "Product.h"

#include <juce_core/juce_core.h>

namespace zor::host
{
// What a render settled on from the options, the saved state and the learn: the
// passes run toward it and OUT is judged against it. The report shows it, and
// is never read back for a decision.
struct SettledSettings
{
    bool newLearn = true; // false: a saved state's learned gain and tilt, used as they are
    bool targetFromReference = false; // REF's loudness is the target: no --target
    float targetLufs = 0.0f;
    juce::String tone; // product::tones' name
    float intensity = 0.0f;
    float ceilingDb = 0.0f; // the true peak asked for
    int limiterMode = product::classicLimiter;
    float gainDb = 0.0f, tiltDb = 0.0f; // as learned, or as the saved state holds them

    // A new learn's window in IN's frames, and its loudness as the plug-in's meter read it.
    int learnStart = 0, learnFrames = 0;
    float learnWindowLufs = 0.0f;
};
} // namespace zor::host
