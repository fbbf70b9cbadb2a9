#include "batch/ResultFile.h"
#include "batch/WorkList.h"
#include "bundle/Vst3Preset.h"
#include "cli/Commands.h"
#include "cli/ProgressDisplay.h"
#include "cli/RenderOptions.h"
#include "cli/SavedStateFile.h"
#include "job/RenderFile.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iostream>
#include <map>
#include <thread>

#include <sys/stat.h>

namespace zor::host::cli
{
namespace
{
struct Job
{
    RenderRequest request;
    RenderOutcome outcome;
    bool skipped = false; // OUT was there and --skip-existing left it
    juce::var earlier; // what the results file held for a skipped OUT
    bool ownsOut = true; // false for a second entry naming an OUT another one writes
};

// Where the results go, and how the files of a batch are taken.
struct BatchPlan
{
    int threads = 2;
    bool skipExisting = false, quiet = false, printReports = false;
    juce::File outDir, resultsDir; // resultsDir: none without --results
};

// A directory or a device at OUT is no earlier render: the render says what it is.
bool isRegularFile (const juce::File& file)
{
    struct stat st
    {
    };
    return ::stat (file.getFullPathName().toRawUTF8(), &st) == 0 && S_ISREG (st.st_mode);
}

juce::var resultOf (const Job& job)
{
    const auto& r = job.request;
    if (job.skipped)
        return skippedResult (r.in, r.out, job.earlier);
    if (job.outcome.result.failed())
        return failedResult (r.in, r.out, exitBadInput, job.outcome.result.getErrorMessage());
    return toJson (job.outcome.report);
}

// OUT left as it is; what made it is carried on from the results file.
void skip (Job& job, const BatchPlan& plan, ProgressDisplay& display)
{
    job.skipped = true;
    if (plan.resultsDir != juce::File())
        job.earlier = earlierRendering (resultFileFor (plan.resultsDir, plan.outDir, job.request.out));
    if (! plan.quiet)
        display.print ("veska: " + job.request.out.getFullPathName() + ": exists; skipped (--skip-existing)\n");
}

// A list's OUT may sit in folders of its own; made only for an IN that can be read.
juce::Result makeOutFolder (const RenderRequest& request)
{
    const auto folder = request.out.getParentDirectory();
    if (folder.exists() || checkInputPath (request.in).failed())
        return juce::Result::ok();
    return makeFolders (folder);
}

void render (Job& job, const BatchPlan& plan, ProgressDisplay& display)
{
    if (plan.outDir != juce::File())
        if (auto made = makeOutFolder (job.request); made.failed())
        {
            job.outcome.result = made;
            return;
        }
    const auto id = display.start (job.request.in.getFileName());
    job.outcome = renderFile (job.request, [&display, id] (double f) { display.update (id, f); });
    display.finish (id);
}

void report (const Job& job, const BatchPlan& plan, ProgressDisplay& display)
{
    if (job.skipped)
        return;
    if (job.outcome.result.failed())
        display.print (Failure::because (job.outcome.result).text());
    else if (plan.printReports)
        display.print (formatText (job.outcome.report));
    else
        for (const auto& w : job.outcome.report.warnings)
            display.print ("veska: warning: " + job.request.in.getFileName() + ": " + w + "\n");
}

void runJobs (std::vector<Job>& jobs, ProgressDisplay& display, const BatchPlan& plan)
{
    std::atomic<size_t> next { 0 };
    const auto work = [&]
    {
        for (auto i = next.fetch_add (1); i < jobs.size(); i = next.fetch_add (1))
        {
            auto& job = jobs[i];
            // An outcome already failed (a name clash found up front) is not run.
            if (job.outcome.result.wasOk())
            {
                if (plan.skipExisting && isRegularFile (job.request.out))
                    skip (job, plan, display);
                else
                    render (job, plan, display);
            }
            report (job, plan, display);
            // The OUT of a clash is the first entry's, and so is its results file.
            if (plan.resultsDir == juce::File() || ! job.ownsOut)
                continue;
            const auto file = resultFileFor (plan.resultsDir, plan.outDir, job.request.out);
            if (auto written = writeResult (file, resultOf (job)); written.failed())
            {
                display.print (Failure::because (written).text());
                job.skipped = false;
                job.outcome.result = written;
            }
        }
    };

    std::vector<std::thread> workers;
    for (int t = 0; t < std::min<int> (plan.threads, static_cast<int> (jobs.size())); ++t)
        workers.emplace_back (work);
    for (auto& w : workers)
        w.join();
}

// Where each IN goes, in the order given: IN and OUT, the INs of the command
// line into --out-dir, or the entries of the list.
struct Target
{
    juce::File in, out;
};

juce::File namedInOutDir (const RenderOptions& o, const juce::File& outDir, const juce::File& in)
{
    return o.format.isEmpty() ? outDir.getChildFile (in.getFileName())
                              : outDir.getChildFile (in.getFileNameWithoutExtension() + "." + o.format);
}

juce::Result listedTargets (const RenderOptions& o, const juce::File& outDir, std::vector<Target>& targets)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto list = cwd.getChildFile (o.list);
    std::vector<WorkEntry> entries;
    if (auto r = readWorkList (list, entries); r.failed())
        return r;
    for (const auto& entry : entries)
    {
        const auto in = cwd.getChildFile (entry.in);
        if (entry.out.isEmpty())
        {
            targets.push_back ({ in, namedInOutDir (o, outDir, in) });
            continue;
        }
        if (o.format.isNotEmpty() && ! extensionIsFormat (entry.out, o.format))
            return juce::Result::fail (list.getFullPathName() + ": line " + juce::String (entry.line) + ": --format "
                                       + o.format + " disagrees with OUT's name '" + entry.out + "'; name OUT ."
                                       + o.format + " or leave --format out");
        targets.push_back ({ in, outDir.getChildFile (entry.out) });
    }
    return juce::Result::ok();
}

juce::Result makeTargets (const RenderOptions& o, const juce::File& outDir, std::vector<Target>& targets)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    if (o.list.isNotEmpty())
        return listedTargets (o, outDir, targets);
    if (o.outDir.isEmpty())
        targets.push_back ({ cwd.getChildFile (o.positional[0]), cwd.getChildFile (o.positional[1]) });
    else
        for (const auto& in : o.positional)
            targets.push_back ({ cwd.getChildFile (in), namedInOutDir (o, outDir, cwd.getChildFile (in)) });
    return juce::Result::ok();
}

// A job for each target this shard takes. A second target that would write the
// same OUT fails up front; clashes are found over every target, so that every
// shard agrees which one fails.
std::vector<Job> makeJobs (const RenderOptions& o, const std::vector<Target>& targets, const juce::MemoryBlock& state,
                           const std::shared_ptr<const Reference>& reference)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    std::vector<Job> jobs;
    std::map<juce::String, size_t> claimed;
    for (size_t position = 0; position < targets.size(); ++position)
    {
        const auto [it, fresh] = claimed.emplace (targets[position].out.getFullPathName(), position);
        if (! o.shard.takes (position))
            continue;
        Job job;
        auto& r = job.request;
        r.in = targets[position].in;
        r.out = targets[position].out;
        r.settings = o.settings;
        r.learnAtSeconds = o.learnAt;
        r.forceLearn = o.forceLearn;
        r.stateInFile = o.stateIn.isNotEmpty() ? cwd.getChildFile (o.stateIn) : juce::File();
        r.stateIn = state;
        r.stateOut = o.stateOut.isNotEmpty() ? cwd.getChildFile (o.stateOut) : juce::File();
        r.overwrite = o.force;
        r.singleLearn = o.singleLearn;
        r.fullPasses = o.fullPasses;
        r.memoryBytes = o.memoryBytes;
        r.clampGuardShare = o.clampGuardShare;
        r.limiterGuardShare = o.limiterGuardShare;
        r.reference = reference;
        r.plot = o.plot.isNotEmpty() ? cwd.getChildFile (o.plot) : juce::File();
        if (o.presetOut.isNotEmpty())
            r.presets.push_back (cwd.getChildFile (o.presetOut));
        if (o.presetName.isNotEmpty())
            r.presets.push_back (userPresetFolder().getChildFile (o.presetName + ".vstpreset"));

        if (! fresh)
        {
            job.ownsOut = false;
            job.outcome.result = juce::Result::fail (r.out.getFullPathName() + ": would be written from both "
                                                     + targets[it->second].in.getFullPathName() + " and "
                                                     + r.in.getFullPathName() + "; the second is left out");
        }
        jobs.push_back (std::move (job));
    }
    return jobs;
}

// How the jobs run, with the folders they write into made.
juce::Result makePlan (const RenderOptions& o, const juce::File& outDir, BatchPlan& plan)
{
    plan.threads = o.jobs;
    plan.skipExisting = o.skipExisting;
    plan.quiet = o.quiet;
    plan.printReports = ! o.quiet && ! o.json;
    if (o.results.isNotEmpty())
        plan.resultsDir = juce::File::getCurrentWorkingDirectory().getChildFile (o.results);
    if (o.outDir.isEmpty())
        return juce::Result::ok();
    plan.outDir = outDir;
    // The tasks of an array start at once, each making the same folders.
    for (const auto& folder : { plan.outDir, plan.resultsDir })
        if (folder != juce::File() && ! folder.isDirectory())
            if (auto made = makeFolders (folder); made.failed())
                return made;
    return juce::Result::ok();
}

// "7 rendered, 1 failed, 2 skipped (shard 1/3 of 30 entries)".
juce::String tally (const std::vector<Job>& jobs, const Shard& shard, size_t entries)
{
    int rendered = 0, failed = 0, skipped = 0;
    for (const auto& job : jobs)
        ++(job.skipped ? skipped : job.outcome.result.failed() ? failed : rendered);
    const auto of = juce::String (entries) + (entries == 1 ? " entry" : " entries");
    return "veska: " + juce::String (rendered) + " rendered, " + juce::String (failed) + " failed, "
        + juce::String (skipped) + " skipped (" + (shard.isWhole() ? of : "shard " + shard.text() + " of " + of)
        + ")\n";
}

// Each job's report, or its input and error where it failed.
juce::Array<juce::var> reportsOf (const std::vector<Job>& jobs)
{
    juce::Array<juce::var> reports;
    for (const auto& job : jobs)
    {
        if (job.skipped)
        {
            reports.add (resultOf (job));
            continue;
        }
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

juce::StringArray renderForms()
{
    return { "IN OUT [options]", "--out-dir DIR IN... [options]", "--out-dir DIR --list FILE [options]" };
}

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
    const auto batch = o.outDir.isNotEmpty();
    const auto outDir = cwd.getChildFile (o.outDir);
    // The whole list is read and checked before anything is written.
    std::vector<Target> targets;
    if (auto made = makeTargets (o, outDir, targets); made.failed())
        return Failure::because (made);
    // Read and measured once, before anything is written: every file aims at the same figures.
    std::shared_ptr<const Reference> reference;
    if (o.reference.isNotEmpty())
        if (auto r = readSharedReference (cwd.getChildFile (o.reference), reference); r.failed())
            return Failure::because (r);
    if (o.presetName.isNotEmpty())
        if (auto made = makeFolders (userPresetFolder()); made.failed())
            return Failure::because (made);
    // Read and checked once, so that every file hears the same reason.
    juce::MemoryBlock state;
    if (o.stateIn.isNotEmpty())
        if (auto loaded = readSavedState (cwd.getChildFile (o.stateIn), state); loaded.failed())
            return Failure::because (loaded);
    BatchPlan plan;
    if (auto made = makePlan (o, outDir, plan); made.failed())
        return Failure::because (made);

    auto jobs = makeJobs (o, targets, state, reference);
    ProgressDisplay display (! o.quiet);
    runJobs (jobs, display, plan);
    if (o.list.isNotEmpty() && ! o.quiet)
        display.print (tally (jobs, o.shard, targets.size()));

    const auto failed =
        std::any_of (jobs.begin(), jobs.end(), [] (const Job& job) { return job.outcome.result.failed(); });
    auto jsonError = 0;
    if (o.json && (batch || ! failed))
    {
        const auto reports = reportsOf (jobs);
        jsonError = writeOut (jsonText (batch ? juce::var (reports) : reports.getFirst()));
    }
    if (failed)
        return Failure::reported();
    return reportLost (jsonError, display);
}
} // namespace zor::host::cli
