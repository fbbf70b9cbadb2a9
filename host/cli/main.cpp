#include "cli/Commands.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
void printUsage()
{
    std::cerr << "usage: veska COMMAND [ARGS]\n"
                 "commands:\n"
                 "  demo [DIR]      synthesises a programme, masters it, prints the report (DIR: out/demo)\n"
                 "  render IN OUT [options], render --out-dir DIR IN... [options]\n"
                 "                  learns from audio files and masters them (veska render --help)\n"
                 "  info [BUNDLE]   what a VST3 host sees in the bundle (default: the built one)\n"
                 "  snapshot OUT.png [--state FILE] [--analysing]\n"
                 "                  the editor window of this build rendered to a PNG, optionally on a\n"
                 "                  state saved by the plug-in and showing a running analysis\n";
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.isEmpty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help")
    {
        printUsage();
        return args.isEmpty() ? 2 : 0;
    }

    const auto command = args[0];
    args.remove (0);
    if (command == "info")
        return zor::host::runInfo (args);
    if (command == "snapshot")
        return zor::host::runSnapshot (args);
    if (command == "render")
        return zor::host::runRender (args);
    if (command == "demo")
        return zor::host::runDemo (args);

    std::cerr << "veska: unknown command '" << command << "'\n";
    printUsage();
    return 2;
}
