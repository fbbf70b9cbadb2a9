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

    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
        {
            if (run.run_type != Run::RT_Iteration)
                continue;
            const auto name = run.benchmark_name();
            if (auto it = run.counters.find ("ns/frame"); it != run.counters.end())
                keepLowest (nsPerFrame, name, it->second.value * 1e9);
            if (run.time_unit == benchmark::kMicrosecond)
                keepLowest (microseconds, name, run.GetAdjustedRealTime());
            if (auto it = run.counters.find ("x realtime"); it != run.counters.end())
                keepLowest (realTime, name, -it->second.value); // the highest multiple
        }
        ConsoleReporter::ReportRuns (runs);
    }

    std::map<std::string, double> nsPerFrame, realTime, microseconds;

private:
    static void keepLowest (std::map<std::string, double>& values, const std::string& name, double value)
    {
        const auto [it, inserted] = values.emplace (name, value);
        if (! inserted)
            it->second = std::min (it->second, value);
    }
};

void printRatio (const RatioReporter& r, const std::string& label, const std::string& a, const std::string& b,
                 const char* goal)
{
    const auto ia = r.nsPerFrame.find (a), ib = r.nsPerFrame.find (b);
    if (ia == r.nsPerFrame.end() || ib == r.nsPerFrame.end())
        return;
    std::printf ("  %-44s %8.2f / %8.2f ns = %5.2fx   (goal %s)\n", label.c_str(), ia->second, ib->second,
                 ia->second / ib->second, goal);
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    std::printf ("\nRatios from this run (ns per frame):\n");
    for (const int fs : { 44100, 48000, 96000 })
        for (const int block : { 32, 128, 512, 2048 })
        {
            const auto args = "/" + std::to_string (fs) + "/" + std::to_string (block) + "/2";
            printRatio (reporter, "chain stereo " + args.substr (1) + " ours/reference", "Veska" + args,
                        "Reference" + args, fs == 48000 && block == 512 ? "<= 0.5" : "-");
        }
    printRatio (reporter, "chain mono 48000/512 ours/reference", "Veska/48000/512/1", "Reference/48000/512/1", "-");
    printRatio (reporter, "ours, 32-frame over 512-frame blocks", "Veska/48000/32/2", "Veska/48000/512/2", "<= 1.3");
    for (const auto* args : { "/44100/512/2", "/48000/512/2", "/96000/512/2", "/48000/32/2", "/48000/512/1" })
        printRatio (reporter, std::string ("true-peak over classic chain ") + (args + 1), std::string ("VeskaTruePeak") + args,
                    std::string ("Veska") + args, std::string (args) == "/48000/512/2" ? "<= 1.5" : "-");
    printRatio (reporter, "meter ours/libebur128 mode S", "MeterZor", "MeterEbur128", "<= 0.5");
    printRatio (reporter, "true peak ours/libebur128", "TruePeakZor", "TruePeakEbur128", "<= 0.17");
    printRatio (reporter, "gated loudness ours/libebur128", "GatedZor", "GatedEbur128", "<= 0.25");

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
    for (const auto& [name, multiple] : reporter.realTime)
    {
        const auto goal = name.find ("SingleLearn") != std::string::npos ? ">= 300"
            : name.find ("Default") != std::string::npos                 ? ">= 100"
                                                                         : "-";
        std::printf ("\n%s: %.0fx real time on 3 minutes of stereo at 48 kHz (goal %s)", name.c_str(), -multiple, goal);
    }
    std::printf ("\n");
    benchmark::Shutdown();
    return 0;
}
