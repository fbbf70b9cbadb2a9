#pragma once

#include "PluginProcessor.h"
#include "dsp/ChainActivity.h"
#include "render/AudioFiles.h"

#include <memory>
#include <optional>
#include <vector>

// Drives VeskaProcessor over a whole buffer the way a DAW would: learn in one
// instance, save its state, restore it into a fresh instance and render.
namespace zor::host
{
// Parameter values to set; what is not given keeps the processor's value.
struct RenderSettings
{
    std::optional<int> targetIndex; // into product::targets
    std::optional<int> toneIndex; // into product::tones
    std::optional<float> intensity; // product::intensityPercent
    std::optional<float> ceilingDb; // product::ceilingDbtp
    std::optional<int> limiterIndex; // into product::limiterModes
    int blockSize = 512;
};

void applySettings (juce::AudioProcessor& processor, const RenderSettings& settings);
float parameterValue (juce::AudioProcessor& processor, const char* id);

// A processor with a mono or stereo layout, prepared for the rate and block size.
std::unique_ptr<VeskaProcessor> makeProcessor (int channels, double sampleRate, int blockSize);

struct LearnResult
{
    juce::MemoryBlock state;
    float gainDb = 0.0f, tiltDb = 0.0f;
    int start = 0; // first frame taken in
    int frames = 0; // frames taken in: whole blocks, the audio repeated when shorter
    float windowLufs = 0.0f; // the plug-in's own meter over those frames
};

// Learns from the audio starting at `start` until the analysis ends. `restore`
// (may be empty) is applied before the settings.
LearnResult learn (const juce::AudioBuffer<float>& audio, double sampleRate, int start, const RenderSettings& settings,
                   const juce::MemoryBlock& restore = {});

// Every sample through processBlock in blocks of blockSize (the last one
// shorter), in place and without latency handling.
void processBlocks (juce::AudioProcessor& processor, juce::AudioBuffer<float>& audio, int blockSize);

// Silence played before the audio so that the make-up gain has finished its
// ramp from unity when the first sample arrives: whole blocks.
int preRollFrames (double sampleRate, int blockSize);

// The render processor: fresh, restored from `state`, settings applied, bypass
// off (a bypassed processor passes the audio undelayed, which no render wants).
std::unique_ptr<VeskaProcessor> makeRenderProcessor (const juce::MemoryBlock& state, int channels, double sampleRate,
                                                     const RenderSettings& settings, bool& bypassWasOn);

// How hard the chain worked over a render: in all, and the limiter's largest
// reduction in each step of OUT (none when stepFrames is 0). Added up block by
// block, so a step's figure is that of the blocks that overlap it.
struct RenderActivity
{
    zor::ChainActivity total;
    int stepFrames = 0;
    std::vector<float> limiterLargestDb; // one per step of OUT, 0 or more

    // A block's activity, heard on OUT's frames [first, first + count) of `frames`;
    // pre-roll that ends before OUT starts is left out.
    void add (const zor::ChainActivity& block, int first, int count, int frames);
};

// Renders `in` into `out` (the same size, or the same buffer): pre-roll,
// latency removed at the start and the delay flushed with silence at the end,
// so the result is as long as the input and aligned with it. `written` hears
// how many frames of `out` are final, after every block; `activity`, when
// given, adds up the chain's activity over OUT.
void render (VeskaProcessor& processor, const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out,
             int blockSize, const std::function<void (int written)>& written = {}, RenderActivity* activity = nullptr);

// The same in place, with the fraction done for a progress display.
void render (VeskaProcessor& processor, juce::AudioBuffer<float>& audio, int blockSize,
             const ProgressFn& progress = {});
} // namespace zor::host
