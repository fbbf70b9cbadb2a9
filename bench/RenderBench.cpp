#include "BenchSignal.h"

#include "offline/OfflineInstance.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

namespace
{
constexpr double renderRate = 48000.0;
constexpr double renderSeconds = 180.0;

const juce::AudioBuffer<float>& threeMinutes()
{
    static const auto audio = zor::bench::programme (2, (int) (renderSeconds * renderRate), renderRate, 11);
    return audio;
}

void realTime (benchmark::State& state)
{
    state.counters["x realtime"] =
        benchmark::Counter (renderSeconds * (double) state.iterations(), benchmark::Counter::kIsRate);
}

// The processing alone: learn, restore into a fresh processor, render aligned.
void RenderInProcess (benchmark::State& state)
{
    const zor::host::RenderSettings settings;
    threeMinutes(); // made once, outside the timing
    for (auto _ : state)
    {
        auto audio = threeMinutes();
        auto learner = zor::host::OfflineInstance::linkedIn (2, renderRate, settings.blockSize);
        learner->apply (settings);
        const auto learned = learner->learn (audio, 0);
        auto renderer = zor::host::OfflineInstance::linkedIn (2, renderRate, settings.blockSize);
        renderer->restoreState (learned.state);
        renderer->apply (settings);
        renderer->switchBypassOff();
        renderer->render (audio);
        benchmark::DoNotOptimize (audio.getReadPointer (0));
    }
    realTime (state);
}

// A 3-minute WAV of the programme, written once for the command benchmarks.
const juce::File& threeMinuteWav()
{
    static const auto file = []
    {
        const auto f = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("zor-render-bench-" + juce::String (juce::Time::currentTimeMillis()))
                           .getChildFile ("in.wav");
        f.getParentDirectory().createDirectory();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (f), renderRate, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (threeMinutes(), 0, threeMinutes().getNumSamples());
        return f;
    }();
    return file;
}

struct RemoveBenchFiles
{
    ~RemoveBenchFiles()
    {
        for (const auto& dir : juce::File::getSpecialLocation (juce::File::tempDirectory)
                                   .findChildFiles (juce::File::findDirectories, false, "zor-render-bench-*"))
            dir.deleteRecursively();
    }
} removeBenchFiles;

// What `veska render` does end to end, files included: a 3-minute WAV in, a WAV
// out, the report's measurements of both; by default with its passes toward
// the target, or with one learn and one render.
void RenderCommand (benchmark::State& state, bool singleLearn)
{
    const auto& in = threeMinuteWav();
    const auto out = in.getSiblingFile ("out.wav");
    juce::StringArray args {
        ZOR_BENCH_VESKA, "render", in.getFullPathName(), out.getFullPathName(), "--force", "--json"
    };
    if (singleLearn)
        args.add ("--single-learn");
    int passes = 0;
    for (auto _ : state)
    {
        juce::ChildProcess veska;
        veska.start (args, juce::ChildProcess::wantStdOut);
        const auto report = juce::JSON::parse (veska.readAllProcessOutput());
        if (veska.getExitCode() != 0)
            state.SkipWithError ("veska render failed");
        passes = static_cast<int> (report["master"]["passes"]);
    }
    realTime (state);
    state.counters["passes"] = passes;
}

// Real time: the command's work happens in another process.
BENCHMARK (RenderInProcess)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
BENCHMARK_CAPTURE (RenderCommand, Default, false)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
BENCHMARK_CAPTURE (RenderCommand, SingleLearn, true)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
} // namespace
