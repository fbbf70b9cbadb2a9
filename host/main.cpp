/*
 * Starts JUCE, reads the arguments as UTF-8 and hands the first one's command to its runner with
 * the rest; help, or no arguments, prints the usage.
 */
#include "Commands.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
void printUsage()
{
    std::cerr << "usage: veska COMMAND [ARGS]\n"
                 "commands:\n"
                 "  info [BUNDLE]   what a VST3 host sees in the bundle (default: the built one)\n";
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
        // Asking for help succeeds, but no arguments at all exits with 2, as an unknown command
        // does.
        return args.isEmpty() ? 2 : 0;
    }

    const auto command = args[0];
    // The runner gets only the command's own arguments.
    args.remove (0);
    if (command == "info")
        return zor::host::runInfo (args);

    std::cerr << "veska: unknown command '" << command << "'\n";
    printUsage();
    return 2;
}
