/*
 * Holds veska's command table, prints the usage built from it and dispatches a command line to the
 * matching entry's run function. An entry's Outcome becomes the exit code in finish, which also
 * prints any failure to stderr. writeOut writes to stdout and reports the errno of a failed write
 * instead of throwing it away.
 */
#include "cli/Commands.h"

#include "cli/Options.h"

#include <cerrno>
#include <cstdio>
#include <iostream>

namespace zor::host::cli
{
namespace
{
// The order here is the order of the usage lines. Dispatch takes the first entry whose name equals
// the argument exactly.
const Command commands[] = {
    { "demo", "synthesises a programme, masters it, prints the report (DIR: out/demo)", demoForms, runDemo },
    { "render", "learns from audio files and masters them (veska render --help)", renderForms, runRender },
    { "info",
      "what a host sees in a VST3 or LV2 bundle (BUNDLE: a .vst3 or .lv2 folder, or an LV2 URI; default: the built "
      "VST3 one)",
      infoForms, runInfo },
    { "snapshot",
      "the editor window of this build rendered to a PNG, optionally on a state saved by the plug-in and showing a "
      "running analysis",
      snapshotForms, runSnapshot },
    { "summary", "how a batch of renders went, from the result files it left in DIR (veska summary --help)",
      summaryForms, runSummary },
};

juce::String usage()
{
    // Each command gives one entry: its forms, each prefixed with its name and joined by ", ",
    // beside its summary.
    juce::String text = "usage: veska COMMAND [ARGS]\ncommands:\n";
    for (const auto& command : commands)
    {
        juce::StringArray forms;
        for (const auto& form : command.forms())
            forms.add (juce::String (command.name) + " " + form);
        text << twoColumns (forms.joinIntoString (", "), command.summary, 18);
    }
    return text;
}

int finish (const Outcome& outcome)
{
    // No failure means exit 0. Otherwise the failure's text goes to stderr, which is empty for a
    // failure already reported, and its own exit code is returned.
    if (! outcome)
        return exitSuccess;
    std::cerr << outcome->text();
    return outcome->exitCode;
}
} // namespace

int writeOut (const juce::String& text)
{
    // Flushing std::cout first keeps anything already written through iostreams ahead of this
    // stdio write.
    std::cout.flush();
    // Cleared so that a stale errno is not reported. A failed write that sets none reports EIO.
    errno = 0;
    if (std::fputs (text.toRawUTF8(), stdout) < 0 || std::fflush (stdout) != 0)
        return errno != 0 ? errno : EIO;
    return 0;
}

juce::String Command::usage() const
{
    juce::String text;
    for (const auto& form : forms())
        text << (text.isEmpty() ? "usage: " : "       ") << "veska " << name << " " << form << "\n";
    return text;
}

juce::String Command::help (const juce::String& description, const juce::String& options) const
{
    return usage() + wrapped (description) + (options.isEmpty() ? "" : "options:\n" + options);
}

int dispatch (juce::StringArray args)
{
    // With no command at all, the whole usage is printed and the exit code is exitBadInput (2).
    if (args.isEmpty())
        return finish (Failure::usage (usage()));
    const auto name = args[0];
    args.remove (0);
    if (name == "--help" || name == "-h" || name == "help")
    {
        // Help is not a failure: the usage goes to stderr and the exit code is 0.
        std::cerr << usage();
        return exitSuccess;
    }
    for (const auto& command : commands)
        if (name == command.name)
            return finish (command.run (command, args));
    // An unknown name prints the "veska: unknown command" line, then the full usage, as one usage
    // text that is printed as it is.
    return finish (Failure::usage (Failure::because ("unknown command '" + name + "'").text() + usage()));
}
} // namespace zor::host::cli
