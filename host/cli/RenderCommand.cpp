#include "bundle/Vst3Preset.h"
#include "cli/Commands.h"
#include "cli/ProgressDisplay.h"
#include "cli/RenderOptions.h"
#include "cli/SavedStateFile.h"
#include "render/RenderJob.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <thread>

namespace zor::host::cli
{
namespace
{
constexpr int workerThreads = 2;

struct Job
{
    RenderRequest request;
    RenderOutcome outcome;
};

void runJobs (std::vector<Job>& jobs, ProgressDisplay& display, bool printReports)
{
    std::atomic<size_t> next { 0 };
    const auto work = [&]
    {
        for (auto i = next.fetch_add (1); i < jobs.size(); i = next.fetch_add (1))
        {
            auto& job = jobs[i];
            // An outcome already failed (a name clash found up front) is not run.
            if (job.outcome.result.failed())
            {
                display.print (Failure::because (job.outcome.result).text());
                continue;
            }
            const auto id = display.start (job.request.in.getFileName());
            job.outcome = renderFile (job.request, [&display, id] (double f) { display.update (id, f); });
            display.finish (id);
            if (job.outcome.result.failed())
                display.print (Failure::because (job.outcome.result).text());
            else if (printReports)
                display.print (formatText (job.outcome.report));
            else
                for (const auto& w : job.outcome.report.warnings)
                    display.print ("veska: warning: " + job.request.in.getFileName() + ": " + w + "\n");
        }
    };

    std::vector<std::thread> workers;
    for (int t = 0; t < std::min<int> (workerThreads, static_cast<int> (jobs.size())); ++t)
        workers.emplace_back (work);
    for (auto& w : workers)
        w.join();
}
juce::Result makeFolder (const juce::File& folder)
{
    if (auto made = folder.createDirectory(); made.failed())
        return juce::Result::fail (folder.getFullPathName() + ": cannot create the folder (" + made.getErrorMessage()
                                   + ")");
    return juce::Result::ok();
}

// A job for each IN; a second IN that would write the same OUT fails up front.
std::vector<Job> makeJobs (const RenderOptions& o, const juce::MemoryBlock& state,
                           const std::shared_ptr<const Reference>& reference, const juce::File& outDir)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto batch = o.outDir.isNotEmpty();
    std::vector<Job> jobs;
    std::map<juce::String, size_t> claimed;
    for (int i = 0; i < (batch ? o.positional.size() : 1); ++i)
    {
        Job job;
        auto& r = job.request;
        r.in = cwd.getChildFile (o.positional[i]);
        r.out = ! batch          ? cwd.getChildFile (o.positional[1])
            : o.format.isEmpty() ? outDir.getChildFile (r.in.getFileName())
                                 : outDir.getChildFile (r.in.getFileNameWithoutExtension() + "." + o.format);
        r.settings = o.settings;
        r.learnAtSeconds = o.learnAt;
        r.forceLearn = o.forceLearn;
        r.stateInFile = o.stateIn.isNotEmpty() ? cwd.getChildFile (o.stateIn) : juce::File();
        r.stateIn = state;
        r.stateOut = o.stateOut.isNotEmpty() ? cwd.getChildFile (o.stateOut) : juce::File();
        r.overwrite = o.force;
        r.singleLearn = o.singleLearn;
        r.clampGuardShare = o.clampGuardShare;
        r.limiterGuardShare = o.limiterGuardShare;
        r.reference = reference;
        r.plot = o.plot.isNotEmpty() ? cwd.getChildFile (o.plot) : juce::File();
        if (o.presetOut.isNotEmpty())
            r.presets.push_back (cwd.getChildFile (o.presetOut));
        if (o.presetName.isNotEmpty())
            r.presets.push_back (userPresetFolder().getChildFile (o.presetName + ".vstpreset"));

        const auto [it, fresh] = claimed.emplace (r.out.getFullPathName(), jobs.size());
        if (! fresh)
            job.outcome.result = juce::Result::fail (r.out.getFullPathName() + ": would be written from both "
                                                     + jobs[it->second].request.in.getFullPathName() + " and "
                                                     + r.in.getFullPathName() + "; the second is left out");
        jobs.push_back (std::move (job));
    }
    return jobs;
}

// Each job's report, or its input and error where it failed.
juce::Array<juce::var> reportsOf (const std::vector<Job>& jobs)
{
    juce::Array<juce::var> reports;
    for (const auto& job : jobs)
    {
        if (job.outcome.result.wasOk())
        {
            reports.add (toJson (job.outcome.report));
            continue;
        }
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("input", job.request.in.getFullPathName());
        entry->setProperty ("error", job.outcome.result.getErrorMessage());
        reports.add (juce::var (entry));
    }
    return reports;
}
// The errno of a failed write to stdout, or 0.
int writeOut (const juce::String& text)
{
    std::cout.flush();
    errno = 0;
    if (std::fputs (text.toRawUTF8(), stdout) < 0 || std::fflush (stdout) != 0)
        return errno != 0 ? errno : EIO;
    return 0;
}

// A report that could not be written fails the run, though its files were written.
Outcome reportLost (int jsonError, ProgressDisplay& display)
{
    if (jsonError != 0)
        return Failure::because ("standard output: the report could not be written ("
                                 + juce::String (std::strerror (jsonError)) + "); the rendered files were written");
    if (const auto error = display.printError(); error != 0)
        return Failure::because ("standard error: the report could not be written ("
                                 + juce::String (std::strerror (error)) + "); the rendered files were written");
    return {};
}
} // namespace

juce::StringArray renderForms() { return { "IN OUT [options]", "--out-dir DIR IN... [options]" }; }

Outcome runRender (const Command& self, const juce::StringArray& args)
{
    RenderOptions o;
    bool help = false;
    if (auto parsed = renderOptions().parse (args, o, help); parsed.failed())
        return Failure::because (parsed.getErrorMessage() + " (see veska " + self.name + " --help)");
    if (help)
    {
        std::cout << self.help (renderDescription(), renderOptions().describe());
        return {};
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // Read and measured once, before anything is written: every file aims at the same figures.
    std::shared_ptr<const Reference> reference;
    if (o.reference.isNotEmpty())
        if (auto r = readSharedReference (cwd.getChildFile (o.reference), reference); r.failed())
            return Failure::because (r);
    if (o.presetName.isNotEmpty())
        if (auto made = makeFolder (userPresetFolder()); made.failed())
            return Failure::because (made);
    // Read and checked once, so that every file hears the same reason.
    juce::MemoryBlock state;
    if (o.stateIn.isNotEmpty())
        if (auto loaded = readSavedState (cwd.getChildFile (o.stateIn), state); loaded.failed())
            return Failure::because (loaded);
    const auto batch = o.outDir.isNotEmpty();
    const auto outDir = cwd.getChildFile (o.outDir);
    if (batch && ! outDir.isDirectory())
        if (auto made = makeFolder (outDir); made.failed())
            return Failure::because (made);

    auto jobs = makeJobs (o, state, reference, outDir);
    ProgressDisplay display (! o.quiet);
    runJobs (jobs, display, ! o.quiet && ! o.json);

    const auto failed =
        std::any_of (jobs.begin(), jobs.end(), [] (const Job& job) { return job.outcome.result.failed(); });
    auto jsonError = 0;
    if (o.json && (batch || ! failed))
    {
        const auto reports = reportsOf (jobs);
        // JUCE ends its lines in CRLF.
        jsonError = writeOut (
            juce::JSON::toString (batch ? juce::var (reports) : reports.getFirst()).replace ("\r\n", "\n") + "\n");
    }
    if (failed)
        return Failure::reported();
    return reportLost (jsonError, display);
}
} // namespace zor::host::cli
