#pragma once

#include "batch/WorkList.h"
#include "cli/Options.h"
#include "job/RenderFile.h"

#include <optional>

// What `veska render` is asked to do, and its table of options.
namespace zor::host::cli
{
struct RenderOptions
{
    RenderSettings settings;
    std::optional<double> learnAt;
    bool forceLearn = false, json = false, force = false, quiet = false, singleLearn = false, fullPasses = false;
    int64_t memoryBytes = defaultMemoryBytes;
    double clampGuardShare = defaultClampGuardShare;
    double limiterGuardShare = defaultLimiterGuardShare;
    juce::String stateIn, stateOut, outDir, presetOut, presetName, plot, reference;
    juce::String format; // an extension without its dot, or empty: OUT's own, or IN's with --out-dir
    juce::StringArray positional;
    juce::String list, results; // a work list, a results folder
    Shard shard;
    bool skipExisting = false;
    int jobs = 2; // files rendered at a time
};

const OptionTable<RenderOptions>& renderOptions();

// Whether OUT's name ends in an extension that names the format --format asks for.
bool extensionIsFormat (const juce::String& out, const juce::String& word);

// What the command does, for its --help.
juce::String renderDescription();
} // namespace zor::host::cli
