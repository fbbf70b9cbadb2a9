#pragma once

#include "cli/Options.h"
#include "render/RenderJob.h"

#include <optional>

// What `veska render` is asked to do, and its table of options.
namespace zor::host::cli
{
struct RenderOptions
{
    RenderSettings settings;
    std::optional<double> learnAt;
    bool forceLearn = false, json = false, force = false, quiet = false, singleLearn = false;
    double clampGuardShare = defaultClampGuardShare;
    double limiterGuardShare = defaultLimiterGuardShare;
    juce::String stateIn, stateOut, outDir, presetOut, presetName, plot, reference;
    juce::String format; // an extension without its dot, or empty: OUT's own, or IN's with --out-dir
    juce::StringArray positional;
};

const OptionTable<RenderOptions>& renderOptions();

// What the command does, for its --help.
juce::String renderDescription();
} // namespace zor::host::cli
