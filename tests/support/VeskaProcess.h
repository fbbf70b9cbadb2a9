#pragma once

#include <juce_core/juce_core.h>

namespace zor::test
{
struct Run
{
    int exitCode = -1;
    juce::String output;
};

// The built command-line host as a child process; `streams` picks what is
// captured (JUCE sends what is not captured to /dev/null).
inline Run veska (juce::StringArray args, int streams = juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr)
{
    args.insert (0, ZOR_TEST_VESKA);
    juce::ChildProcess process;
    Run run;
    if (! process.start (args, streams))
        return run;
    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (120000);
    run.exitCode = static_cast<int> (process.getExitCode());
    return run;
}
} // namespace zor::test
