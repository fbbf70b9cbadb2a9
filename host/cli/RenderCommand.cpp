#include "StateValidation.h"
#include "bundle/Vst3Preset.h"
#include "cli/Commands.h"
#include "cli/ProgressDisplay.h"
#include "render/RenderJob.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <map>
#include <thread>

namespace zor::host
{
namespace
{
constexpr int workerThreads = 2;

const char* const usageText = "usage: veska render IN OUT [options]\n"
                              "       veska render --out-dir DIR IN... [options]\n"
                              "Learns from IN as the plug-in does, renders the whole file and writes OUT in the\n"
                              "format its extension names (.wav .aiff .flac .ogg), same rate and channels.\n"
                              "options:\n"
                              "  --target T       -14, -12, -9, -7 or streaming, balanced, loud, club (default -14)\n"
                              "  --tone T         warm, neutral, bright (default neutral)\n"
                              "  --intensity N    0..100 (default 100)\n"
                              "  --ceiling DB     -3..0 dBTP (default -1)\n"
                              "  --learn-at S     start of the learn window in seconds (default: the start of the\n"
                              "                   loudest 1.5 s, by the ungated loudness over 1.5 s in 0.1 s steps)\n"
                              "  --state-in FILE  start from a state the plug-in saved; without --learn or\n"
                              "                   --learn-at its learned gain and tilt are used as they are\n"
                              "  --learn          learn anew even with --state-in\n"
                              "  --state-out FILE save the state the render ran with (one IN only)\n"
                              "  --preset-out FILE.vstpreset\n"
                              "                   save that state as a VST3 preset file (one IN only)\n"
                              "  --preset-name N  also save it as N.vstpreset where VST3 hosts find the user's\n"
                              "                   presets (~/.vst3/presets/ZOR Audio/ZOR VESKA/)\n"
                              "  --single-learn   one learn, one render: keep the learned gain as it is instead\n"
                              "                   of rendering again until OUT's integrated loudness is on target\n"
                              "  --clamp-guard P  the share of OUT's samples, in percent, that the limiter's final\n"
                              "                   clamp may touch before the gain stops rising (default 0.01)\n"
                              "  --block N        block size (default 512)\n"
                              "  --out-dir DIR    write each IN to DIR under its own name; two files at a time\n"
                              "  --json           the report as JSON on stdout (an array with --out-dir)\n"
                              "  --force          overwrite OUT and the --state-out file\n"
                              "  --quiet          no progress bar and no report; errors and warnings only\n";

struct Options
{
    RenderSettings settings;
    std::optional<double> learnAt;
    bool forceLearn = false, json = false, force = false, quiet = false, help = false, singleLearn = false;
    double clampGuardShare = defaultClampGuardShare;
    juce::String stateIn, stateOut, outDir, presetOut, presetName;
    juce::StringArray positional;
};

std::optional<double> number (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || ! trimmed.containsOnly ("+-.0123456789eE"))
        return std::nullopt;
    const auto value = trimmed.getDoubleValue();
    return std::isfinite (value) ? std::optional<double> (value) : std::nullopt;
}

std::optional<int> targetIndex (const juce::String& text)
{
    const char* names[] = { "streaming", "balanced", "loud", "club" };
    const double lufs[] = { -14.0, -12.0, -9.0, -7.0 };
    for (int i = 0; i < 4; ++i)
        if (text.equalsIgnoreCase (names[i]) || (number (text) && std::abs (*number (text) - lufs[i]) < 1e-9))
            return i;
    return std::nullopt;
}

std::optional<int> toneIndex (const juce::String& text)
{
    const char* names[] = { "warm", "neutral", "bright" };
    for (int i = 0; i < 3; ++i)
        if (text.equalsIgnoreCase (names[i]))
            return i;
    return std::nullopt;
}

// An empty result means the options are sound; otherwise it is the complaint.
juce::String parse (const juce::StringArray& args, Options& o)
{
    for (int i = 0; i < args.size(); ++i)
    {
        const auto arg = args[i];
        const auto name = arg.upToFirstOccurrenceOf ("=", false, false);
        const juce::StringArray valued { "--target",   "--tone",       "--intensity",   "--ceiling",
                                         "--learn-at", "--block",      "--state-in",    "--state-out",
                                         "--out-dir",  "--preset-out", "--preset-name", "--clamp-guard" };
        juce::String value;
        if (valued.contains (name))
        {
            if (arg.contains ("="))
                value = arg.fromFirstOccurrenceOf ("=", false, false);
            else if (i + 1 < args.size())
                value = args[++i];
            else
                return name + " needs a value";
        }
        const auto outOfRange = [&] (double lo, double hi) {
            return name + " takes a number from " + juce::String (lo) + " to " + juce::String (hi) + ", not '" + value
                + "'";
        };
        const auto v = number (value);

        if (arg == "--help" || arg == "-h")
            o.help = true;
        else if (arg == "--json")
            o.json = true;
        else if (arg == "--force")
            o.force = true;
        else if (arg == "--quiet")
            o.quiet = true;
        else if (arg == "--learn")
            o.forceLearn = true;
        else if (arg == "--single-learn")
            o.singleLearn = true;
        else if (name == "--clamp-guard")
        {
            if (! v || *v < 0.0 || *v > 100.0)
                return outOfRange (0.0, 100.0);
            o.clampGuardShare = *v / 100.0;
        }
        else if (name == "--preset-out")
            o.presetOut = value;
        else if (name == "--preset-name")
        {
            // A name, not a path: it must stay inside the preset folder.
            if (value.trim().isEmpty() || value.containsAnyOf ("/\\") || value.startsWithChar ('.')
                || value.containsAnyOf ("\n\r\t"))
                return "--preset-name takes a plain name without '/' or a leading '.', not '" + value + "'";
            o.presetName = value;
        }
        else if (name == "--target")
        {
            if (! (o.settings.targetIndex = targetIndex (value)))
                return "--target takes -14, -12, -9, -7, streaming, balanced, loud or club, not '" + value + "'";
        }
        else if (name == "--tone")
        {
            if (! (o.settings.toneIndex = toneIndex (value)))
                return "--tone takes warm, neutral or bright, not '" + value + "'";
        }
        else if (name == "--intensity")
        {
            if (! v || *v < 0.0 || *v > 100.0)
                return outOfRange (0.0, 100.0);
            o.settings.intensity = static_cast<float> (*v);
        }
        else if (name == "--ceiling")
        {
            if (! v || *v < -3.0 || *v > 0.0)
                return outOfRange (-3.0, 0.0);
            o.settings.ceilingDb = static_cast<float> (*v);
        }
        else if (name == "--learn-at")
        {
            if (! v || *v < 0.0)
                return "--learn-at takes seconds from 0 on, not '" + value + "'";
            o.learnAt = *v;
        }
        else if (name == "--block")
        {
            if (! v || *v < 1.0 || *v > 65536.0 || *v != std::floor (*v))
                return "--block takes a whole number from 1 to 65536, not '" + value + "'";
            o.settings.blockSize = static_cast<int> (*v);
        }
        else if (name == "--state-in")
            o.stateIn = value;
        else if (name == "--state-out")
            o.stateOut = value;
        else if (name == "--out-dir")
            o.outDir = value;
        else if (arg.startsWith ("-") && arg.length() > 1)
            return "unknown option '" + arg + "'";
        else
            o.positional.add (arg);
    }

    if (o.help)
        return {};
    if (o.outDir.isEmpty() && o.positional.size() != 2)
        return "give IN and OUT, or --out-dir DIR and one or more IN";
    if (o.outDir.isNotEmpty() && o.positional.isEmpty())
        return "--out-dir needs at least one IN";
    if (o.outDir.isNotEmpty() && o.stateOut.isNotEmpty())
        return "--state-out saves one file's state; it cannot be used with --out-dir";
    if (o.outDir.isNotEmpty() && (o.presetOut.isNotEmpty() || o.presetName.isNotEmpty()))
        return "a preset holds one file's state; --preset-out and --preset-name cannot be used with --out-dir";
    return {};
}

int complain (const juce::String& message)
{
    std::cerr << "veska: " << message << '\n';
    return 2;
}

// The saved state is checked here, once, so that every file hears the same reason.
juce::Result loadState (const juce::File& file, juce::MemoryBlock& state)
{
    if (auto checked = checkInputPath (file); checked.failed())
        return checked;
    if (! file.loadFileAsData (state))
        return juce::Result::fail (file.getFullPathName() + ": cannot be read");
    if (! zor::isCompleteValueTree (state.getData(), state.getSize())
        || ! juce::ValueTree::readFromData (state.getData(), state.getSize()).hasType ("PARAMETERS"))
        return juce::Result::fail (file.getFullPathName() + ": not a state saved by this plug-in");
    return juce::Result::ok();
}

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
                display.print ("veska: " + job.outcome.result.getErrorMessage() + "\n");
                continue;
            }
            const auto id = display.start (job.request.in.getFileName());
            job.outcome = renderFile (job.request, [&display, id] (double f) { display.update (id, f); });
            display.finish (id);
            if (job.outcome.result.failed())
                display.print ("veska: " + job.outcome.result.getErrorMessage() + "\n");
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
} // namespace

int runRender (const juce::StringArray& args)
{
    Options o;
    if (const auto problem = parse (args, o); problem.isNotEmpty())
    {
        std::cerr << "veska: " << problem << " (see veska render --help)\n";
        return 2;
    }
    if (o.help)
    {
        std::cout << usageText;
        return 0;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    if (o.presetName.isNotEmpty())
        if (auto made = userPresetFolder().createDirectory(); made.failed())
            return complain (userPresetFolder().getFullPathName() + ": cannot create the folder ("
                             + made.getErrorMessage() + ")");
    juce::MemoryBlock state;
    if (o.stateIn.isNotEmpty())
        if (auto loaded = loadState (cwd.getChildFile (o.stateIn), state); loaded.failed())
            return complain (loaded.getErrorMessage());

    std::vector<Job> jobs;
    const auto batch = o.outDir.isNotEmpty();
    const auto outDir = cwd.getChildFile (o.outDir);
    if (batch && ! outDir.isDirectory())
        if (auto made = outDir.createDirectory(); made.failed())
            return complain (outDir.getFullPathName() + ": cannot create the folder (" + made.getErrorMessage() + ")");

    std::map<juce::String, size_t> claimed;
    for (int i = 0; i < (batch ? o.positional.size() : 1); ++i)
    {
        Job job;
        auto& r = job.request;
        r.in = cwd.getChildFile (o.positional[i]);
        r.out = batch ? outDir.getChildFile (r.in.getFileName()) : cwd.getChildFile (o.positional[1]);
        r.settings = o.settings;
        r.learnAtSeconds = o.learnAt;
        r.forceLearn = o.forceLearn;
        r.stateInFile = o.stateIn.isNotEmpty() ? cwd.getChildFile (o.stateIn) : juce::File();
        r.stateIn = state;
        r.stateOut = o.stateOut.isNotEmpty() ? cwd.getChildFile (o.stateOut) : juce::File();
        r.overwrite = o.force;
        r.singleLearn = o.singleLearn;
        r.clampGuardShare = o.clampGuardShare;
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

    ProgressDisplay display (! o.quiet);
    runJobs (jobs, display, ! o.quiet && ! o.json);

    auto failures = 0;
    juce::Array<juce::var> reports;
    for (const auto& job : jobs)
    {
        if (job.outcome.result.failed())
        {
            ++failures;
            auto* entry = new juce::DynamicObject();
            entry->setProperty ("input", job.request.in.getFullPathName());
            entry->setProperty ("error", job.outcome.result.getErrorMessage());
            reports.add (juce::var (entry));
        }
        else
            reports.add (toJson (job.outcome.report));
    }

    if (o.json && (batch || failures == 0))
        std::cout << juce::JSON::toString (batch ? juce::var (reports) : reports.getFirst()) << '\n';
    return failures > 0 ? 2 : 0;
}
} // namespace zor::host
