#pragma once

#include "audiofile/AudioFiles.h"
#include "audiofile/ChunkRing.h"
#include "measure/LoudnessFigures.h"
#include "offline/OfflineInstance.h"

#include "Product.h"

#include <functional>
#include <vector>

// Brings a whole file to its loudness target after the plug-in's one-click
// learn. The gain is first searched on an estimate from short segments of the
// file; then the whole file is rendered at that gain, streamed from IN to OUT
// and measured on the way: its integrated loudness, true peak, the limiter's
// clamping and how hard the chain worked. Where that render misses what the
// estimate promised, the search goes on with whole-file renders, each with
// another learned gain (and, where the true peak goes over, a lower
// "ceiling"), until the target is met or a limit is reached. Every pass is a
// processor restored from a saved state, so the one kept is exactly what a DAW
// plays from that state.
namespace zor::host
{
enum class StopReason
{
    targetReached,
    gainLimit, // the learned gain's range ends here
    diminishingReturn, // more gain adds hardly any loudness (or less takes hardly any away)
    clampGuard, // more gain would clamp more samples than allowed
    limiterGuard, // more gain would have the true-peak limiter reduce deeply for longer than allowed
    ceilingLimit, // more gain would pass the ceiling, already at its lowest, in true peak
    passLimit,
    silent, // nothing to measure
    oneRender, // asked for: one learn, one render
    savedState // the gain of a given state, used as it is
};

// One render of a file on its way to the target, measured as it was rendered.
struct PassFigures
{
    float gainDb = 0.0f, ceilingDb = 0.0f; // the state's learned gain and "ceiling"
    LoudnessFigures out; // overs counted against the ceiling asked for
    int64_t clampedSamples = 0; // samples (not frames) held at the ceiling by the limiter's final clamp
    zor::ChainActivity activity; // over OUT's frames
    std::vector<float> limiterTrace; // the limiter's largest reduction in each traceSeconds of OUT, dB
};

inline constexpr double traceSeconds = 0.1;

// A short name for the report.
juce::String describe (StopReason reason);

// The share of OUT's samples the limiter's final clamp may touch before the
// passes stop raising the gain. Measured on generated programmes (dense,
// percussive, sustained, bright, the demo) against the same chain without the
// clamp: at 0.01 % what the clamp cuts off stays 47 dB or more below the
// programme, in at most about ten short clips a second. A tenth of a per cent
// is never reached within the gain range on most material (the clamp only
// catches what the look-ahead misses), so it would guard nothing.
inline constexpr double defaultClampGuardShare = 0.0001;

// The true-peak limiter holds the true peak without the clamp, so the clamp
// guard guards nothing there; what grows with gain instead is the time the
// limiter spends pulling the programme down: the share of OUT's frames it may
// reduce by more than ChainActivity::depthsDb[limiterGuardDepth] before the
// passes stop raising the gain. Measured on generated programmes (dense,
// percussive, sustained, bright, the demo) swept over the gain range against
// the same chain without the limiter: what the limiter's gain changes add
// within 50 ms (its modulation, not the slower change of level) stays 30 dB or
// more below the programme in every 3 s up to 15 % of the time beyond 1 dB.
// Bright material reaches -30 dB at about 17 %, the demo at about 21 %; dense,
// percussive and sustained material stays under -33 dB over the whole range.
// The time beyond 3 dB does not follow it: bright hiss passes -30 dB with none.
inline constexpr size_t limiterGuardDepth = 0;
inline constexpr double defaultLimiterGuardShare = 0.15;

struct LoopSettings
{
    double targetLufs = product::targets[product::defaultTarget].lufs;
    float ceilingDb = product::ceilingDbtp.byDefault; // the true peak asked for
    int limiterMode = product::classicLimiter; // the base state's, for the guard that applies
    double clampGuardShare = defaultClampGuardShare; // of all samples
    double limiterGuardShare = defaultLimiterGuardShare; // of OUT's frames, in true-peak mode
    bool adjust = true; // false: one render of the state as it is
    bool estimate = true; // false: whole-file passes only
    int blockSize = 512;
};

struct LoopOutcome
{
    std::vector<PassFigures> estimates; // predicted for the whole file from its segments
    std::vector<PassFigures> passes; // renders of the whole file
    size_t chosen = 0; // the pass whose state and render are kept
    StopReason reason = StopReason::oneRender;
    juce::MemoryBlock state; // the chosen pass's state
    const PassFigures& final() const { return passes[chosen]; }
};

// A tolerance the loop stops within, and the one a result is called reached within.
inline constexpr double aimLu = 0.2;
inline constexpr double reachedWithinLu = 0.5;
inline constexpr int maxPasses = 8;
// Whole renders that check an estimate, each after correcting it by what the one before missed.
inline constexpr int maxEstimateChecks = 2;

// Where the passes read IN, a stretch at a time: a file, or a buffer.
struct PassInput
{
    double sampleRate = 0.0;
    int channels = 0, frames = 0;
    // Frames [start, start + count) into `into` from frame `at`; one thread at a time.
    std::function<juce::Result (juce::AudioBuffer<float>& into, int at, int64_t start, int count)> read;
    // Each whole 100 ms step's K-weighted energy and the step's length, for the
    // estimate; without them the passes are whole-file ones only.
    std::vector<double> stepEnergies;
    int stepFrames = 0;
};

// IN held whole in a buffer, for the tests and the benchmarks.
PassInput passInputOf (const juce::AudioBuffer<float>& audio, double sampleRate);

// What hears each whole-file pass's OUT besides its meters: the writer, a
// picture's meters. begin() before each pass, `takes` each on a thread of its
// own with every chunk in order, end() after it.
struct PassOutput
{
    std::function<juce::Result()> begin = [] { return juce::Result::ok(); };
    std::vector<ChunkRing::Consume> takes;
    std::function<juce::Result()> end = [] { return juce::Result::ok(); };
};

// `baseState` carries every setting. The pass kept is the last that `output`
// heard: where the search chose an earlier one, it is rendered again.
juce::Result master (const PassInput& in, const juce::MemoryBlock& baseState, const LoopSettings& settings,
                     PassOutput& output, LoopOutcome& outcome, const ProgressFn& progress = {});

// The same into a buffer the size of IN, for the tests.
LoopOutcome master (const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out, double sampleRate,
                    const juce::MemoryBlock& baseState, const LoopSettings& settings);

// What a reason means, with the figures it depends on; `final` is the pass kept.
juce::String explain (StopReason reason, const LoopSettings& settings, const PassFigures& final);

// `state` with another learned gain and "ceiling", as a DAW would save it.
juce::MemoryBlock stateWith (const juce::MemoryBlock& state, float gainDb, float ceilingDb);
} // namespace zor::host
