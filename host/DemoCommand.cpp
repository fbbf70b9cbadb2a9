/*
 * Implements "veska demo". It synthesises a programme into a WAV file in the chosen folder,
 * renders that file with default settings while showing progress, and prints the report. It then
 * draws the editor with the learned state by starting this same executable's snapshot command in a
 * child process, passing the state through a temporary file. Input files are replaced on every
 * run; a failed picture only removes any earlier PNG, and the command still exits with 0.
 */
#include "Commands.h"
#include "DemoProgramme.h"
#include "ProgressDisplay.h"
#include "RenderJob.h"

#include <iostream>

namespace zor::host
{
namespace
{
// Bit depth of the synthesised input WAV.
constexpr int demoBits = 24;

// Prints the message to stderr and gives the bad-input exit code, so callers can return it
// directly.
int complain (const juce::String& message)
{
    std::cerr << "veska: " << message << '\n';
    return 2;
}

// The editor drawn with the learned state, by this program's own snapshot
// command in a child process, so that its output stays out of the report.
juce::Result writeEditorSnapshot (const juce::MemoryBlock& learnedState, const juce::File& png)
{
    // The TemporaryFile removes its file when it goes out of scope. That is after the child has
    // exited here, because this function waits for it.
    juce::TemporaryFile stateFile (".state");
    if (! stateFile.getFile().replaceWithData (learnedState.getData(), learnedState.getSize()))
        return juce::Result::fail ("cannot write the learned state to " + stateFile.getFile().getFullPathName());

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    juce::ChildProcess snapshot;
    if (! snapshot.start (juce::StringArray { self.getFullPathName(), "snapshot", png.getFullPathName(), "--state",
                                              stateFile.getFile().getFullPathName() },
                          juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return juce::Result::fail ("cannot start " + self.getFullPathName());
    // The child's output is collected so that a failure message can quote it.
    const auto output = snapshot.readAllProcessOutput();
    // Success needs three things: the child finished within 60 s, exited with 0, and left the PNG
    // behind.
    if (! snapshot.waitForProcessToFinish (60000) || snapshot.getExitCode() != 0 || ! png.existsAsFile())
        return juce::Result::fail ("veska snapshot failed: " + output.trim());
    return juce::Result::ok();
}
} // namespace

int runDemo (const juce::StringArray& args)
{
    if (args.contains ("--help") || args.contains ("-h"))
    {
        std::cout << "usage: veska demo [DIR]\n"
                     "Synthesises a 20 s stereo programme into DIR/demo-in.wav (default DIR: out/demo),\n"
                     "renders it with the default settings to DIR/demo-out.wav, prints the report and\n"
                     "draws the editor with the learned state into DIR/demo-editor.png. The three files\n"
                     "are replaced on every run.\n";
        return 0;
    }
    // Accepts at most one positional argument, and it must not look like an option.
    if (args.size() > 1 || (args.size() == 1 && args[0].startsWith ("-")))
        return complain ("usage: veska demo [DIR]");

    // A relative DIR, or the default out/demo, is resolved against the current working directory.
    const auto dir = juce::File::getCurrentWorkingDirectory().getChildFile (args.isEmpty() ? "out/demo" : args[0]);
    if (auto made = dir.createDirectory(); made.failed())
        return complain (dir.getFullPathName() + ": cannot create the folder (" + made.getErrorMessage() + ")");
    const auto in = dir.getChildFile ("demo-in.wav");
    const auto out = dir.getChildFile ("demo-out.wav");
    const auto png = dir.getChildFile ("demo-editor.png");

    {
        // Scoped so that the programme's output has been committed and released before the render
        // opens the same file.
        PendingOutput programme (in);
        if (auto r = programme.write (synthesiseDemo(), demoSampleRate, demoBits); r.failed())
            return complain (r.getErrorMessage());
        if (auto r = programme.commit (true); r.failed())
            return complain (r.getErrorMessage());
    }

    RenderRequest request;
    request.in = in;
    request.out = out;
    // Overwrite is set so that reruns replace demo-out.wav instead of failing.
    request.overwrite = true;

    ProgressDisplay display (true);
    const auto id = display.start (in.getFileName());
    // The callback forwards render fractions to this file's entry in the display.
    const auto outcome = renderFile (request, [&display, id] (double f) { display.update (id, f); });
    // The display is finished before the outcome is checked, so it is closed on failure as well.
    display.finish (id);
    if (outcome.result.failed())
        return complain (outcome.result.getErrorMessage());

    std::cout << "ZOR VESKA demo: " << juce::String (demoSeconds, 0)
              << " s of drums, bass and chords, mastered with the default settings\n\n"
              << formatText (outcome.report) << "\nfiles in " << dir.getFullPathName() << ":\n"
              << "  demo-in.wav      the programme as synthesised\n"
              << "  demo-out.wav     the render\n";

    // A failed snapshot is reported but does not change the exit code: the render and report
    // already succeeded.
    if (auto snapshot = writeEditorSnapshot (outcome.state, png); snapshot.wasOk())
        std::cout << "  demo-editor.png  the editor with the learned state\n";
    else
    {
        png.deleteFile(); // a picture from an earlier run would show another state
        std::cout << "  (demo-editor.png not written: " << snapshot.getErrorMessage() << ")\n";
    }
    return 0;
}
} // namespace zor::host
