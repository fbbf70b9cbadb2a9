/*
 * Reads a folder of per-OUT results files, totals them into a ResultsSummary, and renders that as
 * text or JSON. kindOf sorts each parsed file into rendered, failed, skipped or unreadable. It
 * checks that every field read later is present and has the right type, so summarise can read
 * those fields without checking again. Rendered results, and skipped ones that carry an earlier
 * render, feed Figures, whose loudness and true-peak lists become min, median and max spreads.
 * Failures are grouped by their message with the file's path cut off. Groups are ordered most
 * first, with ties in key order, so the same files give the same output.
 */
#include "batch/ResultsSummary.h"

#include <algorithm>
#include <map>

namespace zor::host
{
namespace
{
enum class Kind
{
    rendered,
    failed,
    skipped,
    unreadable
};

bool isNumber (const juce::var& v) { return v.isInt() || v.isInt64() || v.isDouble(); }
bool isText (const juce::var& v) { return v.isString() && v.toString().isNotEmpty(); }

// A figure of a report: a number, or null for silence; missing, it is no report.
bool isFigure (const juce::var& object, const char* name)
{
    const auto* o = object.getDynamicObject();
    return o != nullptr && o->hasProperty (name)
        && (isNumber (o->getProperty (name)) || o->getProperty (name).isVoid());
}

bool namesFiles (const juce::var& r) { return r.isObject() && isText (r["input"]) && isText (r["output"]); }

// A render's report, with what the summary reads of it.
bool isRendered (const juce::var& r)
{
    const auto& out = r["outputLoudness"];
    const auto& master = r["master"];
    return namesFiles (r) && isNumber (r["settings"]["ceilingDbtp"]) && isFigure (out, "integratedLufs")
        && isFigure (out, "truePeakDbtp") && master["reached"].isBool() && isText (master["stopReason"]);
}

// The skipped and error marks are checked before the render fields, so a file carrying both marks
// is judged as skipped. A skipped mark that is not true, or an earlier that is neither void nor a
// full render, makes the file unreadable.
Kind kindOf (const juce::var& r)
{
    if (! namesFiles (r))
        return Kind::unreadable;
    if (r.hasProperty ("skipped"))
        return r["skipped"].isBool() && static_cast<bool> (r["skipped"])
                && (r["earlier"].isVoid() || isRendered (r["earlier"]))
            ? Kind::skipped
            : Kind::unreadable;
    if (r.hasProperty ("error"))
        return isText (r["error"]) && isNumber (r["exitCode"]) ? Kind::failed : Kind::unreadable;
    return isRendered (r) ? Kind::rendered : Kind::unreadable;
}

// The files' own paths make each message unique; without them, alike failures group.
juce::String messageOf (const FailedEntry& f)
{
    // For example, input "/a/x.wav" with error "/a/x.wav: cannot open" groups as "cannot open". A
    // message naming OUT keeps an "OUT: " prefix so it stays apart from the same text about an
    // input.
    if (f.error.startsWith (f.input + ": "))
        return f.error.substring (f.input.length() + 2);
    if (f.error.startsWith (f.output + ": "))
        return "OUT: " + f.error.substring (f.output.length() + 2);
    return f.error;
}

struct Figures
{
    std::vector<double> lufs, truePeak;
    int silentLufs = 0, silentPeak = 0, overCeiling = 0;

    // A non-numeric figure counts as silent and stays out of the lists. The ceiling test runs only
    // on a numeric true peak, against that report's own ceilingDbtp plus overCeilingDb.
    void add (const juce::var& report)
    {
        const auto& out = report["outputLoudness"];
        const auto lufsFigure = out["integratedLufs"];
        const auto peakFigure = out["truePeakDbtp"];
        if (isNumber (lufsFigure))
            lufs.push_back (static_cast<double> (lufsFigure));
        else
            ++silentLufs;
        if (! isNumber (peakFigure))
        {
            ++silentPeak;
            return;
        }
        truePeak.push_back (static_cast<double> (peakFigure));
        if (static_cast<double> (peakFigure) > static_cast<double> (report["settings"]["ceilingDbtp"]) + overCeilingDb)
            ++overCeiling;
    }
};

// Values come by copy so they can be sorted here. With none, min, median and max keep their
// defaults, and spreadJson shows them as null.
FigureSpread spreadOf (std::vector<double> values, int silent)
{
    FigureSpread spread;
    spread.count = static_cast<int> (values.size());
    spread.silent = silent;
    if (values.empty())
        return spread;
    std::sort (values.begin(), values.end());
    const auto middle = values.size() / 2;
    spread.min = values.front();
    spread.max = values.back();
    // With an even count the median is the mean of the two middle values. For 1, 2, 4, 8, middle
    // is 2 and the median is (2 + 4) / 2 = 3.
    spread.median = values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
    return spread;
}

// Most first; alike counts in the order of their keys, so that the output is stable.
template <typename Value, typename Count>
std::vector<std::pair<juce::String, Value>> mostFirst (const std::map<juce::String, Value>& byKey, Count count)
{
    std::vector<std::pair<juce::String, Value>> sorted (byKey.begin(), byKey.end());
    // stable_sort keeps the map's key order among equal counts.
    std::stable_sort (sorted.begin(), sorted.end(),
                      [&] (const auto& a, const auto& b) { return count (a.second) > count (b.second); });
    return sorted;
}

juce::String counted (int count, const char* one, const char* many)
{
    return juce::String (count) + " " + (count == 1 ? one : many);
}

// A few names, then how many more.
juce::String fewNames (const juce::StringArray& paths)
{
    constexpr int shown = 3;
    juce::StringArray names;
    // Five paths give the first three file names followed by " and 2 more".
    for (int i = 0; i < std::min (shown, paths.size()); ++i)
        names.add (juce::File (paths[i]).getFileName());
    return names.joinIntoString (", ")
        + (paths.size() > shown ? " and " + juce::String (paths.size() - shown) + " more" : "");
}

juce::String spreadText (const FigureSpread& f, int decimals, const char* unit)
{
    // The count of silent OUTs is appended both when there are figures and when there are none.
    const auto silent =
        f.silent > 0 ? "; " + counted (f.silent, "silent OUT", "silent OUTs") + " left out" : juce::String();
    if (f.count == 0)
        return "no figures" + silent;
    return "min " + juce::String (f.min, decimals) + ", median " + juce::String (f.median, decimals) + ", max "
        + juce::String (f.max, decimals) + " " + unit + " over " + counted (f.count, "OUT", "OUTs") + silent;
}

juce::var orNull (const FigureSpread& f, double value) { return f.count > 0 ? juce::var (value) : juce::var(); }

juce::var spreadJson (const FigureSpread& f)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("count", f.count);
    o->setProperty ("silent", f.silent);
    o->setProperty ("min", orNull (f, f.min));
    o->setProperty ("median", orNull (f, f.median));
    o->setProperty ("max", orNull (f, f.max));
    return juce::var (o);
}
} // namespace

std::vector<ResultFile> readResultFiles (const juce::File& folder)
{
    std::vector<ResultFile> files;
    // Hidden files are a killed render's temporaries, not yet a result.
    for (const auto& file : folder.findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, true, "*.json",
                                                   juce::File::FollowSymlinks::noCycles))
    {
        ResultFile read { file.getFullPathName(), {} };
        // A parse failure leaves void content, which kindOf then treats as unreadable.
        if (juce::JSON::parse (file.loadFileAsString(), read.content).failed())
            read.content = juce::var();
        files.push_back (std::move (read));
    }
    // Sorting by path keeps the summary independent of the order in which the file system lists
    // the files.
    std::sort (files.begin(), files.end(), [] (const auto& a, const auto& b) { return a.path < b.path; });
    return files;
}

ResultsSummary summarise (const std::vector<ResultFile>& files)
{
    ResultsSummary s;
    std::map<juce::String, int> shortBy;
    std::map<juce::String, juce::StringArray> failedBy;
    Figures figures;
    for (const auto& file : files)
    {
        const auto& r = file.content;
        // Every file counts as an entry, unreadable ones included.
        ++s.entries;
        switch (kindOf (r))
        {
            case Kind::rendered:
                ++s.rendered;
                // kindOf has already checked that reached is a bool and that stopReason is
                // non-empty text.
                if (r["master"]["reached"])
                    ++s.reached;
                else
                    ++shortBy[r["master"]["stopReason"].toString()];
                figures.add (r);
                break;
            case Kind::failed:
                s.failed.push_back ({ r["input"].toString(), r["output"].toString(), r["error"].toString() });
                // The group is keyed through the entry just pushed, so it lists that entry's input
                // path.
                failedBy[messageOf (s.failed.back())].add (s.failed.back().input);
                break;
            case Kind::skipped:
                ++s.skipped;
                // Only a skip carrying an earlier render adds figures. Its loudness then counts as
                // if it had been rendered in this run.
                if (! r["earlier"].isVoid())
                {
                    ++s.skippedWithFigures;
                    figures.add (r["earlier"]);
                }
                break;
            case Kind::unreadable:
                s.unreadable.add (file.path);
                break;
        }
    }
    s.shortByReason = mostFirst (shortBy, [] (int count) { return count; });
    // Failure groups are ordered by how many inputs share the message.
    for (const auto& [message, inputs] : mostFirst (failedBy, [] (const juce::StringArray& a) { return a.size(); }))
        s.failedByMessage.push_back ({ message, inputs });
    s.integratedLufs = spreadOf (figures.lufs, figures.silentLufs);
    s.truePeakDbtp = spreadOf (figures.truePeak, figures.silentPeak);
    s.overCeiling = figures.overCeiling;
    return s;
}

ResultsSummary summariseFolder (const juce::File& folder)
{
    auto s = summarise (readResultFiles (folder));
    s.folder = folder.getFullPathName();
    return s;
}

juce::String summaryText (const ResultsSummary& s)
{
    juce::StringArray lines;
    // row pads its label to 13 characters after two spaces, so its text starts at column 15.
    // counts right-aligns a number in 19 columns plus two spaces, so its text and under's both
    // start at column 21.
    const auto row = [&] (const char* label, const juce::String& text)
    { lines.add ("  " + juce::String (label).paddedRight (' ', 13) + text); };
    const auto counts = [&] (int count, const juce::String& what)
    { lines.add (juce::String (count).paddedLeft (' ', 19) + "  " + what); };
    const auto under = [&] (const juce::String& what) { lines.add (juce::String::repeatedString (" ", 21) + what); };

    lines.add ((s.folder.isNotEmpty() ? s.folder + ": " : juce::String()) + counted (s.entries, "entry", "entries"));
    // The number stopped short is derived as rendered minus reached, the same total that the
    // shortByReason lines below break down.
    row ("rendered",
         juce::String (s.rendered)
             + (s.rendered > 0 ? ": " + juce::String (s.reached) + " reached the target, "
                        + juce::String (s.rendered - s.reached) + " stopped short"
                               : juce::String()));
    for (const auto& [reason, count] : s.shortByReason)
        counts (count, reason);
    row ("failed", juce::String (static_cast<int> (s.failed.size())));
    for (const auto& group : s.failedByMessage)
    {
        counts (group.inputs.size(), group.message);
        under (fewNames (group.inputs));
    }
    row ("skipped",
         juce::String (s.skipped)
             + (s.skipped > 0 ? ", " + juce::String (s.skippedWithFigures) + " with an earlier render's figures"
                              : juce::String()));
    row ("loudness", spreadText (s.integratedLufs, 1, "LUFS"));
    row ("true peak", spreadText (s.truePeakDbtp, 2, "dBTP"));
    // Counts OUTs whose true peak lies more than overCeilingDb above the ceiling in their own
    // settings.
    row ("over ceiling",
         juce::String (s.overCeiling) + " (true peak more than " + juce::String (overCeilingDb, 2)
             + " dB over OUT's own ceiling)");
    row ("unreadable", juce::String (s.unreadable.size()));
    for (const auto& path : s.unreadable)
        under (path);
    // The text ends with a newline after the last line.
    return lines.joinIntoString ("\n") + "\n";
}

// Holds the same figures as summaryText does. The short stop reasons are inserted most first, and
// a spread with no values gives null min, median and max.
juce::var summaryJson (const ResultsSummary& s)
{
    auto* shortBy = new juce::DynamicObject();
    for (const auto& [reason, count] : s.shortByReason)
        shortBy->setProperty (reason, count);

    juce::Array<juce::var> failed, groups;
    for (const auto& f : s.failed)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("input", f.input);
        o->setProperty ("output", f.output);
        o->setProperty ("error", f.error);
        failed.add (juce::var (o));
    }
    for (const auto& g : s.failedByMessage)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("message", g.message);
        o->setProperty ("count", g.inputs.size());
        o->setProperty ("inputs", g.inputs);
        groups.add (juce::var (o));
    }

    auto* root = new juce::DynamicObject();
    root->setProperty ("folder", s.folder);
    root->setProperty ("entries", s.entries);
    root->setProperty ("rendered", s.rendered);
    root->setProperty ("reached", s.reached);
    root->setProperty ("short", juce::var (shortBy));
    root->setProperty ("failed", failed);
    root->setProperty ("failedByMessage", groups);
    root->setProperty ("skipped", s.skipped);
    root->setProperty ("skippedWithFigures", s.skippedWithFigures);
    root->setProperty ("outputIntegratedLufs", spreadJson (s.integratedLufs));
    root->setProperty ("outputTruePeakDbtp", spreadJson (s.truePeakDbtp));
    root->setProperty ("overCeiling", s.overCeiling);
    root->setProperty ("unreadable", s.unreadable);
    return juce::var (root);
}
} // namespace zor::host
