#pragma once

#include "offline/RenderSettings.h"
#include "render/Passes.h"
#include "render/Reference.h"
#include "report/RenderReport.h"

#include <memory>
#include <optional>
#include <vector>

// One file from IN to OUT: read, measure, learn, render, write, measure again,
// streamed, in memory that does not grow with the file's length.
namespace zor::host
{
// What --memory gives by default, in MB: a lossy IN of up to about 45 minutes
// of 48 kHz stereo is decoded once; a longer one is decoded again each pass.
inline constexpr int defaultMemoryMb = 512;
inline constexpr int64_t defaultMemoryBytes = int64_t { defaultMemoryMb } << 20;

struct RenderRequest
{
    juce::File in, out;
    RenderSettings settings;
    std::optional<double> learnAtSeconds;
    bool forceLearn = false; // learn even when a saved state is given
    juce::File stateInFile; // where stateIn came from, for the report
    juce::MemoryBlock stateIn; // a saved state of the plug-in, or empty
    juce::File stateOut; // where to save the render's state, or none
    std::vector<juce::File> presets; // where to save it as a VST3 preset
    juce::File plot; // where to draw the master's picture, or none
    bool overwrite = false;
    bool singleLearn = false; // one learn, one render: no passes toward the target
    bool fullPasses = false; // the gain searched by whole-file passes alone, without the estimate
    // Decoded audio of a lossy IN kept between passes rather than decoded again.
    int64_t memoryBytes = defaultMemoryBytes;
    double clampGuardShare = defaultClampGuardShare;
    double limiterGuardShare = defaultLimiterGuardShare;
    // Read and measured once by the caller (a batch shares it); with it the learn
    // is new and aims at its loudness (unless settings.targetIndex is given) and
    // its band balance.
    std::shared_ptr<const Reference> reference;
};

// Whether the render goes on past its first pass toward the target.
bool passesTowardTarget (const RenderRequest& request);

// The limiter mode the render runs in unless the request names one: true peak
// for the passes toward the target, which it lets reach a loud target under the
// ceiling; otherwise the state's own (a fresh learn's is the plug-in's default).
std::optional<int> defaultLimiter (const RenderRequest& request);

struct RenderOutcome
{
    juce::Result result = juce::Result::ok();
    RenderReport report;
    juce::MemoryBlock state; // the state the render ran with
};

// Length of the analysis in whole blocks, as the processor takes it in.
int learnWindowFrames (double sampleRate, int blockSize);

RenderOutcome renderFile (const RenderRequest& request, const ProgressFn& progress = {});
} // namespace zor::host
