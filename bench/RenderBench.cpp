#include "BenchSignal.h"

#include "LoudnessReport.h"
#include "OfflineRenderer.h"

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
        const auto learned = zor::host::learn (audio, renderRate, 0, settings);
        bool bypassWasOn = false;
        auto processor = zor::host::makeRenderProcessor (learned.state, 2, renderRate, settings, bypassWasOn);
        zor::host::render (*processor, audio, settings.blockSize);
        benchmark::DoNotOptimize (audio.getReadPointer (0));
    }
    realTime (state);
}

// What `veska render` does end to end, files included: a 3-minute WAV in, a WAV
// out, the report's libebur128 measurements of both.
void RenderCommand (benchmark::State& state)
{
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zor-render-bench");
    dir.createDirectory();
    const auto in = dir.getChildFile ("in.wav"), out = dir.getChildFile ("out.wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (in), renderRate, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (threeMinutes(), 0, threeMinutes().getNumSamples());
    }
    for (auto _ : state)
    {
        juce::ChildProcess veska;
        veska.start (juce::StringArray { ZOR_BENCH_VESKA, "render", in.getFullPathName(), out.getFullPathName(),
                                         "--force", "--quiet" });
        veska.readAllProcessOutput();
        if (veska.getExitCode() != 0)
            state.SkipWithError ("veska render failed");
    }
    realTime (state);
    dir.deleteRecursively();
}

// Real time: the command's work happens in another process.
BENCHMARK (RenderInProcess)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
BENCHMARK (RenderCommand)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
} // namespace
