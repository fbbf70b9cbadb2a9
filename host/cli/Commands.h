#pragma once

#include "cli/Failure.h"

// The table of veska's commands, from which its usage is printed and each
// command line is dispatched.
namespace zor::host::cli
{
struct Command
{
    const char* name;
    const char* summary; // its lines in veska's usage
    juce::StringArray (*forms)(); // what follows "veska NAME" in each of its usage lines
    Outcome (*run) (const Command& self, const juce::StringArray& args);

    // "usage: veska NAME FORM", a line for each form.
    juce::String usage() const;
    // The usage, a description, and the options' lines when there are any.
    juce::String help (const juce::String& description, const juce::String& options = {}) const;
};

// Writes to stdout; the errno of a failed write, or 0.
int writeOut (const juce::String& text);

// Runs the command args[0] names with the rest; prints a failure, and gives the exit code.
int dispatch (juce::StringArray args);

juce::StringArray demoForms();
juce::StringArray renderForms();
juce::StringArray infoForms();
juce::StringArray snapshotForms();
juce::StringArray summaryForms();
Outcome runDemo (const Command& self, const juce::StringArray& args);
Outcome runRender (const Command& self, const juce::StringArray& args);
Outcome runInfo (const Command& self, const juce::StringArray& args);
Outcome runSnapshot (const Command& self, const juce::StringArray& args);
Outcome runSummary (const Command& self, const juce::StringArray& args);
} // namespace zor::host::cli
