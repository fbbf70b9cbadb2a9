#pragma once

#include "render/Passes.h"
#include "render/SegmentChoice.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

// The figures a whole pass would measure, predicted from a few short segments of
// IN rendered with the pass's state, so that the search for the gain costs a
// fraction of a render of the whole file.
//
// The segments are chosen as render/SegmentChoice.h says, each rendered after
// the 0.5 s of IN before it, so that the chain has forgotten how it started
// (the compressor's release is 200 ms; a second before gave the same figures
// to 0.01 dB on the generated programmes). Their 100 ms steps are taken as
// heard.
//
// The other steps are predicted from how the segments' steps fared: OUT's
// energy over IN's, and how much the chain limited, compressed and clamped, by
// the loudness of the second of IN around the step (the compressor's gain
// follows that more than a step's own); pooled in 1 dB bins, interpolated
// between them and held flat beyond the ends. Material of another character
// at the same loudness fares otherwise (the tilt, the crest factor), so each
// section's steps also carry its own segments' offset from that map. All the
// steps are then gated as BS.1770 gates them. The true peak is the largest the
// segments heard: a lower bound, though the loudest stretch and the loudest
// onset are both among them.
namespace zor::host
{
// What a read of IN already knows.
struct InputSteps
{
    double sampleRate = 48000.0;
    int channels = 2;
    int64_t frames = 0;
    int stepFrames = 4800; // GatedLoudness::stepFrames()
    std::vector<double> energies; // GatedLoudness::stepEnergy (i) of every whole step
};

// Fills `into` (IN's channels, the frames asked for) with IN's frames from
// `start`; the reason when it cannot.
using ReadFrames = std::function<juce::Result (int64_t start, juce::AudioBuffer<float>& into)>;

class SegmentEstimate
{
public:
    SegmentEstimate() = default;

    // Chooses the segments and reads them, calling `read` on this thread only.
    juce::Result read (InputSteps steps, const ReadFrames& read);

    // The pass a whole render with `state` would measure, as GainSearch reads it
    // (no loudness range or limiter trace); renders on this thread and one more.
    PassFigures predict (const juce::MemoryBlock& state, const LoopSettings& settings) const;

    size_t segmentCount() const noexcept { return segments.size(); }
    // Frames that one predict() renders, pre-rolls included.
    int64_t renderedFrames() const noexcept;
    // Every channel's samples of the whole file, as GainSearch counts them.
    int64_t samples() const noexcept { return in.frames * in.channels; }

    struct Segment
    {
        int firstStep = 0, steps = 0; // measured: IN's steps [firstStep, firstStep + steps)
        int preRollFrames = 0; // before the first step, a whole number of steps
        int64_t start = 0; // IN's frame the audio starts at
        juce::AudioBuffer<float> audio; // pre-roll, the steps, and what follows up to postRollSeconds
        bool endsFile = false; // the audio runs to IN's last frame
        bool peakOnly = false; // an onset: its steps teach the map nothing
    };

    const std::vector<Segment>& chosen() const noexcept { return segments; }

private:
    InputSteps in;
    std::vector<StepSpan> sections;
    std::vector<double> levels; // IN's loudness around each step
    std::vector<Segment> segments;
};

// What a whole render measured against what the estimate predicted for it: the
// segments miss a stretch's peak or a little of the limiter's work, and near
// the gain they were rendered at the whole file misses them by about as much.
struct PassCorrection
{
    double loudnessLu = 0.0, truePeakDb = 0.0;
    std::array<double, zor::ChainActivity::depthsDb.size()> limiterScale { 1.0, 1.0, 1.0 };
    double clampScale = 1.0;
    int64_t clampAdded = 0; // where none were predicted

    // This correction and then what `rendered` shows the corrected `predicted` still missed.
    PassCorrection then (const PassFigures& predicted, const PassFigures& rendered) const;
    PassFigures applied (PassFigures predicted) const;
};

// The search for the gain run on predicted passes as master() runs it on whole
// ones: what the one render of the whole file should render with.
struct EstimatedSearch
{
    std::vector<PassFigures> passes; // predicted
    size_t chosen = 0;
    StopReason reason = StopReason::oneRender;
    float gainDb = 0.0f, ceilingDb = 0.0f; // the chosen pass's
    juce::MemoryBlock state; // `baseState` with them
};

EstimatedSearch estimateGain (const SegmentEstimate& estimate, const juce::MemoryBlock& baseState,
                              const LoopSettings& settings, const PassCorrection& correction = {});
} // namespace zor::host
