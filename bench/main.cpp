/*
 * Runs the registered benchmarks through a reporter that prints the usual console table and also
 * keeps each case's best figure by name. Once every case has run, main reads those maps to print
 * derived lines: our chain against the reference chain at each rate and block size, the true-peak
 * chain against the classic one, our meters against libebur128, per-stage shares, editor and
 * spectrum timings, real-time multiples, and the render command against ffmpeg's stock chain. Each
 * printed line needs every case it names to have run, so a filtered run prints only the lines it
 * can fill.
 */
#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <unistd.h>

namespace
{
// Keeps each run's ns/frame so that ratios can be printed side by side at the end.
// With repetitions, each benchmark's best run counts: on a shared machine the
// slower ones measure the neighbours.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // Colours only on a terminal, so that a saved run reads as plain text.
    RatioReporter()
        : ConsoleReporter (isatty (fileno (stdout)) ? OO_Defaults : OO_Tabular)
    {
    }

    // The library calls this with each batch of results. Only plain iteration runs are kept, not
    // aggregates such as mean or median, so keepLowest sees every repetition and keeps its best.
    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
        {
            if (run.run_type != Run::RT_Iteration)
                continue;
            const auto name = run.benchmark_name();
            if (auto it = run.counters.find ("ns/frame"); it != run.counters.end())
                keepLowest (nsPerFrame, name, it->second.value * 1e9);
            // Only cases reported in microseconds feed this map, which main reads for the editor
            // and spectrum timings.
            if (run.time_unit == benchmark::kMicrosecond)
                keepLowest (microseconds, name, run.GetAdjustedRealTime());
            if (auto it = run.counters.find ("x realtime"); it != run.counters.end())
                keepLowest (realTime, name, -it->second.value); // the highest multiple
            // Command benchmarks are keyed by function name, so the run's options do not split
            // them. Runs that report an error are left out, which is how main can tell that the
            // stock chain failed.
            if (auto it = run.counters.find ("cpu s"); it != run.counters.end() && ! run.error_occurred)
            {
                const auto& function = run.run_name.function_name;
                // Wall seconds per iteration: for example, 12 s accumulated over 3 iterations
                // gives 4 s.
                keepLowest (wallSeconds, function, run.real_accumulated_time / static_cast<double> (run.iterations));
                keepLowest (cpuSeconds, function, it->second.value);
                // LUFS is overwritten by each run rather than minimised, and it must be present
                // whenever "cpu s" is.
                lufs[function] = run.counters.at ("LUFS").value;
            }
        }
        // Forwarding keeps the normal console table alongside the stored figures.
        ConsoleReporter::ReportRuns (runs);
    }

    // These maps are public because main reads them after the run.
    std::map<std::string, double> nsPerFrame, realTime, microseconds;
    // The command benchmarks', by function name (without the run's options).
    std::map<std::string, double> wallSeconds, cpuSeconds, lufs;

private:
    // The first value for a name is inserted and later ones replace it only when smaller: 5.1,
    // then 4.8, then 5.0 leaves 4.8.
    static void keepLowest (std::map<std::string, double>& values, const std::string& name, double value)
    {
        const auto [it, inserted] = values.emplace (name, value);
        if (! inserted)
            it->second = std::min (it->second, value);
    }
};

// Prints a/b, where below 1 means a is faster: 10 ns over 25 ns prints 0.40x. If either name is
// missing, nothing is printed.
void printRatio (const RatioReporter& r, const std::string& label, const std::string& a, const std::string& b,
                 const char* goal)
{
    const auto ia = r.nsPerFrame.find (a), ib = r.nsPerFrame.find (b);
    if (ia == r.nsPerFrame.end() || ib == r.nsPerFrame.end())
        return;
    std::printf ("  %-44s %8.2f / %8.2f ns = %5.2fx   (goal %s)\n", label.c_str(), ia->second, ib->second,
                 ia->second / ib->second, goal);
}
// A veska command against ffmpeg's stock chain on the same file: wall and CPU
// time, and where each landed.
void printCommandRatio (const RatioReporter& r, const std::string& label, const std::string& ours,
                        const std::string& stock, const char* goal)
{
    // Only the wall maps are checked, because ReportRuns fills the wall, CPU and LUFS entries
    // together.
    if (r.wallSeconds.count (ours) == 0 || r.wallSeconds.count (stock) == 0)
        return;
    const auto wall = r.wallSeconds.at (ours), stockWall = r.wallSeconds.at (stock);
    const auto cpu = r.cpuSeconds.at (ours), stockCpu = r.cpuSeconds.at (stock);
    std::printf (
        "  %-26s wall %6.2f / %6.2f s = %5.2fx   cpu %6.2f / %6.2f s = %5.2fx   (goal %s)   LUFS %6.2f / %6.2f\n",
        label.c_str(), wall, stockWall, wall / stockWall, cpu, stockCpu, cpu / stockCpu, goal, r.lufs.at (ours),
        r.lufs.at (stock));
}
} // namespace

int main (int argc, char** argv)
{
    // Kept alive until main returns, so that JUCE is initialised for every benchmark.
    juce::ScopedJuceInitialiser_GUI juce;
    // Removes the library's own flags from argc and argv before the run.
    benchmark::Initialize (&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    std::printf ("\nRatios from this run (ns per frame):\n");
    for (const int fs : { 44100, 48000, 96000 })
        for (const int block : { 32, 128, 512, 2048 })
        {
            // For example, "/48000/512/2" gives the case names "Veska/48000/512/2" and
            // "Reference/48000/512/2", and without its leading slash it gives the label.
            const auto args = "/" + std::to_string (fs) + "/" + std::to_string (block) + "/2";
            printRatio (reporter, "chain stereo " + args.substr (1) + " ours/reference", "Veska" + args,
                        "Reference" + args, fs == 48000 && block == 512 ? "<= 0.5" : "-");
        }
    printRatio (reporter, "chain mono 48000/512 ours/reference", "Veska/48000/512/1", "Reference/48000/512/1", "-");
    // The cost of small blocks: the same chain at 32-frame blocks over 512-frame blocks.
    printRatio (reporter, "ours, 32-frame over 512-frame blocks", "Veska/48000/32/2", "Veska/48000/512/2", "<= 1.3");
    for (const auto* args : { "/44100/512/2", "/48000/512/2", "/96000/512/2", "/48000/32/2", "/48000/512/1" })
        printRatio (reporter, std::string ("true-peak over classic chain ") + (args + 1),
                    std::string ("VeskaTruePeak") + args, std::string ("Veska") + args,
                    std::string (args) == "/48000/512/2" ? "<= 1.5" : "-");
    printRatio (reporter, "meter ours/libebur128 mode S", "MeterZor", "MeterEbur128", "<= 0.5");
    printRatio (reporter, "true peak ours/libebur128", "TruePeakZor", "TruePeakEbur128", "<= 0.17");
    printRatio (reporter, "gated loudness ours/libebur128", "GatedZor", "GatedEbur128", "<= 0.25");

    // Stage shares are printed only if at least one stage case ran. Each share is that stage's ns
    // per frame over the sum of those present.
    double stages = 0.0;
    for (const auto* name : { "StageTilt", "StageGain", "StageCompressor", "StageLimiter", "StageMeterAndTap" })
        if (auto it = reporter.nsPerFrame.find (name); it != reporter.nsPerFrame.end())
            stages += it->second;
    if (stages > 0.0)
    {
        std::printf ("\nStage shares at 48000/512 stereo (sum %.2f ns per frame):\n", stages);
        for (const auto* name : { "StageTilt", "StageGain", "StageCompressor", "StageLimiter", "StageMeterAndTap" })
            if (auto it = reporter.nsPerFrame.find (name); it != reporter.nsPerFrame.end())
                std::printf ("  %-18s %7.2f ns  %5.1f %%\n", name, it->second, 100.0 * it->second / stages);
    }
    for (const auto& [name, goal] :
         { std::pair { "EditorPaint", "<= 3000 us" }, std::pair { "SpectrumTick", "<= 100 us" } })
        if (auto it = reporter.microseconds.find (name); it != reporter.microseconds.end())
            std::printf ("\n%s: %.1f us (goal %s)", name, it->second, goal);
    // The realTime map holds negated multiples, so its minimum is the best run. They are negated
    // again here for printing, and the goal is chosen by a substring of the name.
    for (const auto& [name, multiple] : reporter.realTime)
    {
        const auto goal = name.find ("SingleLearn") != std::string::npos ? ">= 300"
            : name.find ("Default") != std::string::npos                 ? ">= 100"
                                                                         : "-";
        std::printf ("\n%s: %.0fx real time on 3 minutes of stereo at 48 kHz (goal %s)", name.c_str(), -multiple, goal);
    }
    std::printf ("\n");

    // The header is printed only if some command case ran.
    if (! reporter.wallSeconds.empty())
        std::printf (
            "\nveska render over ffmpeg's stock chain (gain, limiter at 4x), 3 minutes of stereo at 48 kHz:\n");
    for (const auto& [format, stock] : { std::pair { "WAV", "StockChain/Wav" }, std::pair { "Ogg", "StockChain/Ogg" } })
    {
        // The WAV cases are "RenderCommand/Default" and "RenderCommand/SingleLearn"; the Ogg ones
        // are "RenderCommand/OggDefault" and "RenderCommand/OggSingleLearn".
        const std::string prefix = std::string (format) == "WAV" ? "RenderCommand/" : "RenderCommand/Ogg";
        // Ours ran but the stock chain has no entry: its errored runs were skipped in ReportRuns,
        // and the console shows the error.
        if (reporter.wallSeconds.count (stock) == 0 && reporter.wallSeconds.count (prefix + "Default") > 0)
            std::printf ("  %s: the stock chain did not run (its error is above)\n", format);
        printCommandRatio (reporter, std::string (format) + " Default/StockChain", prefix + "Default", stock, "<= 1.0");
        printCommandRatio (reporter, std::string (format) + " SingleLearn/StockChain", prefix + "SingleLearn", stock,
                           "<= 0.5");
    }
    // Shutdown comes after all printing, which reads only the reporter's maps.
    benchmark::Shutdown();
    return 0;
}
