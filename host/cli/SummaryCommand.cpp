/*
 * Implements the summary command. It parses one folder and an optional --json switch through an
 * option table, checks that the path is an existing directory, and summarises the result files
 * found there. The summary goes to stdout as text or JSON before the outcome is decided. Failed
 * entries or unreadable files then turn the run into a failure that names the counts.
 */
#include "batch/ResultsSummary.h"
#include "cli/Commands.h"
#include "cli/Options.h"
#include "report/RenderReport.h"

#include <cstring>
#include <iostream>

namespace zor::host::cli
{
namespace
{
struct SummaryArguments
{
    juce::String folder;
    bool json = false;
};

const OptionTable<SummaryArguments>& summaryArguments()
{
    // Built once, on the first call, and shared by every later parse, synopsis and description.
    static const auto table = []
    {
        OptionTable<SummaryArguments> t;
        t.grammar.optionPrefix = "--";
        t.grammar.help = Grammar::Help::switchLike;
        t.options = {
            { "--json",
              {},
              "the summary as one JSON object on stdout",
              [] (SummaryArguments& a, const juce::String&)
              {
                  a.json = true;
                  return juce::Result::ok();
              } },
        };
        t.positional = [] (SummaryArguments& a, const juce::String& folder)
        {
            // A second positional argument is refused, so only one folder can be given.
            if (a.folder.isNotEmpty())
                return juce::Result::fail ("one DIR");
            a.folder = folder;
            return juce::Result::ok();
        };
        // Fails when no positional argument supplied a folder.
        t.check = [] (const SummaryArguments& a)
        { return a.folder.isEmpty() ? juce::Result::fail ("no DIR: give the folder of results") : juce::Result::ok(); };
        return t;
    }();
    return table;
}

juce::String summaryDescription()
{
    return "Reads the result files a batch of renders left in DIR (every *.json under it, one for each entry: "
           "rendered, failed or skipped) and tells how the catalogue went: how many entries reached their target "
           "and why the others stopped short, the failures grouped by message, the skipped, the spread of OUT's "
           "integrated loudness and true peak, the OUTs over their ceiling, and the files it could not read. Exits "
           "with 2, after the summary, when an entry failed or a file could not be read.";
}

juce::Result checkFolder (const juce::File& folder)
{
    if (! folder.exists())
        return juce::Result::fail (folder.getFullPathName() + ": no such folder");
    if (! folder.isDirectory())
        return juce::Result::fail (folder.getFullPathName() + ": is a file, not a folder of results");
    return juce::Result::ok();
}
} // namespace

juce::StringArray summaryForms() { return { "DIR " + summaryArguments().synopsis() }; }

Outcome runSummary (const Command& self, const juce::StringArray& args)
{
    SummaryArguments a;
    bool help = false;
    // The help switch is acted on only after a successful parse, so a bad argument alongside it
    // still fails.
    if (auto parsed = summaryArguments().parse (args, a, help); parsed.failed())
        return Failure::because (parsed.getErrorMessage() + " (see veska " + self.name + " --help)");
    if (help)
    {
        std::cout << self.help (summaryDescription(), summaryArguments().describe());
        return {};
    }

    // The folder is resolved against the current working directory.
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (a.folder);
    if (auto checked = checkFolder (folder); checked.failed())
        return Failure::because (checked);
    const auto summary = summariseFolder (folder);
    // A folder with no result files is a failure rather than an empty summary.
    if (summary.entries == 0)
        return Failure::because (folder.getFullPathName() + ": holds no result files (*.json)");

    // writeOut returns an errno-style code, with 0 meaning success, which strerror turns into
    // text.
    if (const auto error = writeOut (a.json ? jsonText (summaryJson (summary)) : summaryText (summary)); error != 0)
        return Failure::because ("standard output: the summary could not be written ("
                                 + juce::String (std::strerror (error)) + ")");
    // Success only when no entry failed and every file was read; otherwise the summary is already
    // printed and the exit reports why.
    if (summary.clean())
        return {};
    juce::StringArray wrong;
    if (! summary.failed.empty())
        wrong.add (juce::String (static_cast<int> (summary.failed.size()))
                   + (summary.failed.size() == 1 ? " entry failed" : " entries failed"));
    if (! summary.unreadable.isEmpty())
        wrong.add (
            juce::String (summary.unreadable.size())
            + (summary.unreadable.size() == 1 ? " result file could not be read" : " result files could not be read"));
    // For example, 3 failed entries and 1 bad file give "DIR: 3 entries failed, 1 result file
    // could not be read".
    return Failure::because (folder.getFullPathName() + ": " + wrong.joinIntoString (", "));
}
} // namespace zor::host::cli
