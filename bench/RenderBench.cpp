#include "BenchSignal.h"

#include "Product.h"
#include "audiofile/AudioFiles.h"
#include "offline/OfflineInstance.h"
#include "support/MeasuredChild.h"
#include "support/Programmes.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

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

// The command benchmarks' inputs: the programme as a 3-minute file, written once
// as veska writes its own OUT (WAV 24-bit; Ogg Vorbis at its quality), with its
// integrated loudness as read back from the file.
enum class Container
{
    wav,
    ogg
};

struct InputFile
{
    juce::File file;
    double lufs = 0.0;
};

const char* extension (Container c) { return c == Container::wav ? ".wav" : ".ogg"; }

juce::File benchFolder()
{
    static const auto dir = []
    {
        const auto d = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("zor-render-bench-" + juce::String (juce::Time::currentTimeMillis()));
        d.createDirectory();
        return d;
    }();
    return dir;
}

// libebur128's integrated loudness of a file as JUCE decodes it.
double fileLufs (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return std::nan ("");
    juce::AudioBuffer<float> audio (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return zor::test::integratedLufs (audio, reader->sampleRate);
}

const InputFile& threeMinuteFile (Container container)
{
    static std::map<Container, InputFile> files;
    if (auto it = files.find (container); it != files.end())
        return it->second;
    InputFile in { benchFolder().getChildFile (juce::String ("in") + extension (container)) };
    zor::host::PendingOutput out (in.file);
    if (out.write (threeMinutes(), renderRate, 24).failed() || out.commit (true).failed())
        in.file = juce::File();
    else
        in.lufs = fileLufs (in.file);
    return files[container] = in;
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

// Runs the command once an iteration and counts its costs and result: wall time
// is the benchmark's real time; the child's CPU time shows what it costs on a
// machine that runs several at once; OUT is measured after the timing. The last
// run's standard output, or nothing where a run failed.
std::optional<std::string> timeCommand (benchmark::State& state, const std::vector<std::string>& args,
                                        const juce::File& out, const char* failed)
{
    double cpuSeconds = 0.0;
    std::string output;
    for (auto _ : state)
    {
        const auto run = zor::test::runMeasured (args);
        if (run.exitCode != 0)
        {
            state.SkipWithError (failed);
            return std::nullopt;
        }
        cpuSeconds += run.cpuSeconds;
        output = run.output;
    }
    realTime (state);
    state.counters["cpu s"] = benchmark::Counter (cpuSeconds, benchmark::Counter::kAvgIterations);
    state.counters["LUFS"] = fileLufs (out);
    return output;
}

// What `veska render` does end to end, files included: a 3-minute file in, one
// of the same format out, the report's measurements of both; by default with its
// passes toward the target, or with one learn and one render.
void RenderCommand (benchmark::State& state, Container container, bool singleLearn)
{
    const auto& in = threeMinuteFile (container);
    if (in.file == juce::File())
        return state.SkipWithError ("the input file could not be written");
    const auto out = in.file.getSiblingFile (juce::String ("out-veska") + extension (container));
    std::vector<std::string> args { ZOR_BENCH_VESKA, "render" };
    args.insert (args.end(), { in.file.getFullPathName().toStdString(), out.getFullPathName().toStdString() });
    args.insert (args.end(), { "--force", "--json" });
    if (singleLearn)
        args.push_back ("--single-learn");
    if (const auto report = timeCommand (state, args, out, "veska render failed"))
        state.counters["passes"] = static_cast<int> (juce::JSON::parse (juce::String (*report))["master"]["passes"]);
}

// The executable's path where PATH has it, else empty.
std::string onPath (const char* name)
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    for (const auto& dir : juce::StringArray::fromTokens (path, ":", {}))
    {
        if (! juce::File::isAbsolutePath (dir))
            continue;
        const auto file = juce::File (dir).getChildFile (name).getFullPathName();
        if (::access (file.toRawUTF8(), X_OK) == 0 && juce::File (file).existsAsFile())
            return file.toStdString();
    }
    return {};
}

// ffmpeg's stock chain as the yardstick: one pass of a gain that brings IN to
// veska's default target (measured once, outside the timing), then a limiter at
// 4x the rate at veska's default ceiling, written as veska writes OUT.
void StockChain (benchmark::State& state, Container container)
{
    const auto ffmpeg = onPath ("ffmpeg");
    if (ffmpeg.empty())
        return state.SkipWithError ("ffmpeg not installed: run scripts/bench, which installs it");
    const auto& in = threeMinuteFile (container);
    if (in.file == juce::File())
        return state.SkipWithError ("the input file could not be written");
    const auto out = in.file.getSiblingFile (juce::String ("out-ffmpeg") + extension (container));
    const auto gainDb = zor::product::targets[zor::product::defaultTarget].lufs - in.lufs;
    const auto limit = juce::Decibels::decibelsToGain (static_cast<double> (zor::product::ceilingDbtp.byDefault));
    const auto rate = static_cast<int> (renderRate);
    const auto filters = "volume=" + juce::String (gainDb, 3) + "dB,aresample=" + juce::String (4 * rate)
        + ",alimiter=limit=" + juce::String (limit, 6) + ":level=false:latency=true,aresample=" + juce::String (rate);
    std::vector<std::string> args { ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y" };
    args.insert (args.end(), { "-i", in.file.getFullPathName().toStdString(), "-af", filters.toStdString() });
    if (container == Container::wav)
        args.insert (args.end(), { "-c:a", "pcm_s24le" });
    else // -q:a counts as JUCE's quality index does: tenths of Vorbis quality
        args.insert (args.end(), { "-c:a", "libvorbis", "-q:a", std::to_string (zor::host::oggQualityIndex) });
    args.push_back (out.getFullPathName().toStdString());
    timeCommand (state, args, out, "ffmpeg failed");
}

// Real time: the command's work happens in another process.
void twoRealTimeRuns (benchmark::internal::Benchmark* b)
{
    b->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();
}

BENCHMARK (RenderInProcess)->Apply (twoRealTimeRuns);
BENCHMARK_CAPTURE (RenderCommand, Default, Container::wav, false)->Apply (twoRealTimeRuns);
BENCHMARK_CAPTURE (RenderCommand, SingleLearn, Container::wav, true)->Apply (twoRealTimeRuns);
BENCHMARK_CAPTURE (RenderCommand, OggDefault, Container::ogg, false)->Apply (twoRealTimeRuns);
BENCHMARK_CAPTURE (RenderCommand, OggSingleLearn, Container::ogg, true)->Apply (twoRealTimeRuns);
BENCHMARK_CAPTURE (StockChain, Wav, Container::wav)->Apply (twoRealTimeRuns);
BENCHMARK_CAPTURE (StockChain, Ogg, Container::ogg)->Apply (twoRealTimeRuns);
} // namespace
