#include "measure/GatedLoudness.h"
#include "offline/OfflineInstance.h"
#include "render/SegmentEstimate.h"

#include "support/Programmes.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
using namespace zor::host;

constexpr double estimateRate = 48000.0;

// Three minutes of a song's sections, each of its own character and level.
const juce::AudioBuffer<float>& song()
{
    static const auto audio = []
    {
        using zor::test::Character;
        struct Section
        {
            Character character;
            double seconds, lufs;
        };
        const Section sections[] = { { Character::sustained, 15.0, -28.0 }, { Character::percussive, 30.0, -18.0 },
                                     { Character::dense, 30.0, -11.0 },     { Character::percussive, 30.0, -18.0 },
                                     { Character::dense, 30.0, -10.0 },     { Character::bright, 15.0, -16.0 },
                                     { Character::dense, 20.0, -10.0 },     { Character::sustained, 10.0, -24.0 } };
        juce::AudioBuffer<float> all (2, 0);
        for (const auto& s : sections)
        {
            const auto part = zor::test::programme (s.character, s.seconds, estimateRate, s.lufs);
            const auto at = all.getNumSamples();
            all.setSize (2, at + part.getNumSamples(), true);
            for (int ch = 0; ch < 2; ++ch)
                all.copyFrom (ch, at, part, ch, 0, part.getNumSamples());
        }
        return all;
    }();
    return audio;
}

// The song learned from its second chorus, and the estimate read from it.
struct Prepared
{
    juce::MemoryBlock state;
    SegmentEstimate estimate;
};

const Prepared& prepared()
{
    static const auto p = []
    {
        const auto& audio = song();
        auto result = std::make_unique<Prepared>();
        auto learner = OfflineInstance::linkedIn (2, estimateRate, 512);
        result->state = learner->learn (audio, static_cast<int> (105.0 * estimateRate)).state;

        GatedLoudness loudness (estimateRate, 2);
        loudness.process (audio.getArrayOfReadPointers(), audio.getNumSamples());
        InputSteps steps;
        steps.sampleRate = estimateRate;
        steps.frames = audio.getNumSamples();
        steps.stepFrames = loudness.stepFrames();
        for (int i = 0; i < loudness.steps(); ++i)
            steps.energies.push_back (loudness.stepEnergy (i));
        const auto read = result->estimate.read (steps,
                                                 [&audio] (int64_t start, juce::AudioBuffer<float>& into)
                                                 {
                                                     for (int ch = 0; ch < 2; ++ch)
                                                         into.copyFrom (ch, 0, audio, ch, static_cast<int> (start),
                                                                        into.getNumSamples());
                                                     return juce::Result::ok();
                                                 });
        jassert (read.wasOk());
        return result;
    }();
    return *p;
}

// What one estimate is measured against: the whole song rendered once, as a
// pass renders it (its measurements run on threads beside it).
void EstimateWholeRender (benchmark::State& state)
{
    const auto& p = prepared();
    juce::AudioBuffer<float> out (2, song().getNumSamples());
    for (auto _ : state)
    {
        auto instance = OfflineInstance::linkedIn (2, estimateRate, 512);
        instance->restoreState (p.state);
        instance->render (song(), out);
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }
}

// One predicted pass: the segments rendered on two threads and the whole file's figures from them.
void EstimatePredict (benchmark::State& state)
{
    const auto& p = prepared();
    const LoopSettings settings;
    for (auto _ : state)
        benchmark::DoNotOptimize (p.estimate.predict (p.state, settings));
    state.counters["segments"] = static_cast<double> (p.estimate.segmentCount());
    state.counters["share of frames"] =
        static_cast<double> (p.estimate.renderedFrames()) / static_cast<double> (song().getNumSamples());
}

// The whole search on predicted passes; after it, untimed, the chosen state
// rendered whole and measured by libebur128 beside what the estimate predicted.
void EstimateGain (benchmark::State& state)
{
    const auto& p = prepared();
    const LoopSettings settings;
    EstimatedSearch search;
    for (auto _ : state)
        search = estimateGain (p.estimate, p.state, settings);
    state.counters["passes"] = static_cast<double> (search.passes.size());

    juce::AudioBuffer<float> out (2, song().getNumSamples());
    auto instance = OfflineInstance::linkedIn (2, estimateRate, 512);
    instance->restoreState (search.state);
    instance->render (song(), out);
    const auto& chosen = search.passes[search.chosen];
    state.counters["LUFS est"] = chosen.out.integratedLufs;
    state.counters["LUFS whole"] = zor::test::integratedLufs (out, estimateRate);
    state.counters["dBTP est"] = chosen.out.truePeakDbtp;
    state.counters["dBTP whole"] = zor::test::truePeakDbtp (out, estimateRate);
}

// The choice of segments over a three-hour file's steps: sections of a minute
// or so at levels of their own, each step a little off its section's.
void EstimateChooseThreeHours (benchmark::State& state)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<double> sectionDb (-35.0, -8.0), stepDb (-3.0, 3.0);
    std::uniform_int_distribution<int> sectionSteps (300, 900);
    std::vector<double> energies;
    while (energies.size() < 108000)
    {
        const auto db = sectionDb (rng);
        for (int i = sectionSteps (rng); i > 0; --i)
            energies.push_back (std::pow (10.0, (db + stepDb (rng) + 0.691) / 10.0));
    }
    size_t windows = 0;
    for (auto _ : state)
        windows = chooseSegments (energies, 0.1, segmentsFor (10800.0)).windows.size();
    state.counters["segments"] = static_cast<double> (windows);
}

// Real time: the estimate renders on two threads.
BENCHMARK (EstimateWholeRender)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK (EstimatePredict)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();
BENCHMARK (EstimateGain)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK (EstimateChooseThreeHours)->Unit (benchmark::kMillisecond);
} // namespace
