/*
 * Runs "veska demo", which synthesises a stereo programme into DIR and masters it twice, once with
 * a single learn and once with the full passes toward the target. It then prints the full render's
 * report and a two-column comparison of both renders. Last, it starts this same executable's
 * snapshot command in a child process to draw the editor with the final state. Every file it
 * writes lives in DIR and is replaced on each run, so a given reference must be none of them.
 */
#include "cli/Commands.h"
#include "cli/Options.h"
#include "cli/ProgressDisplay.h"
#include "demo/DemoProgramme.h"
#include "job/RenderFile.h"

#include <cmath>
#include <iostream>

namespace zor::host::cli
{
namespace
{
// The word length passed when demo-in.wav is written.
constexpr int demoBits = 24;

// The editor drawn with the final state after the programme played through it,
// so that its meter and spectrum show the master's last seconds: by this
// program's own snapshot command in a child process, so that its output stays
// out of the report.
juce::Result writeEditorSnapshot (const juce::MemoryBlock& learnedState, const juce::File& played,
                                  const juce::File& png)
{
    // The child takes the state only as a path, so it goes to a temporary file that is deleted
    // when this function returns.
    juce::TemporaryFile stateFile (".state");
    if (! stateFile.getFile().replaceWithData (learnedState.getData(), learnedState.getSize()))
        return juce::Result::fail ("cannot write the learned state to " + stateFile.getFile().getFullPathName());

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    juce::ChildProcess snapshot;
    if (! snapshot.start (juce::StringArray { self.getFullPathName(), "snapshot", png.getFullPathName(), "--state",
                                              stateFile.getFile().getFullPathName(), "--play",
                                              played.getFullPathName() },
                          juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return juce::Result::fail ("cannot start " + self.getFullPathName());
    // The child's output is collected so that a failure can carry it. A run longer than 60 s, a
    // nonzero exit or a missing PNG all count as failure.
    const auto output = snapshot.readAllProcessOutput();
    if (! snapshot.waitForProcessToFinish (60000) || snapshot.getExitCode() != 0 || ! png.existsAsFile())
        return juce::Result::fail ("veska snapshot failed: " + output.trim());
    return juce::Result::ok();
}
// The two renders' figures in two columns.
juce::String sideBySide (const RenderReport& one, const RenderReport& final)
{
    // The label is padded to 18 characters and the first value to 20, so the second column lines
    // up.
    const auto row = [] (const juce::String& name, const juce::String& a, const juce::String& b)
    { return "  " + name.paddedRight (' ', 18) + a.paddedRight (' ', 20) + b + "\n"; };
    // Finite values get a sign and two decimals, so 0.5 gives "+0.50 dB" and −14 gives "-14.00
    // LUFS". Any non-finite value prints "-inf".
    const auto db = [] (double v, const char* unit)
    { return std::isfinite (v) ? (v >= 0.0 ? "+" : "") + juce::String (v, 2) + " " + unit : juce::String ("-inf"); };
    // The count, then the share in percent to three decimals: a share of 0.00012 prints "0.012 %".
    const auto clamped = [] (const RenderReport& r)
    { return juce::String (r.final().clampedSamples) + " (" + juce::String (100.0 * r.clampedShare(), 3) + " %)"; };
    const auto target = final.targetLufs;
    juce::String text = "one learn, one render beside the passes toward the target of "
        + juce::String (target, target == std::floor (target) ? 0 : 1) + " LUFS:\n";
    text << row ("", "one learn", "final")
         << row ("output", db (one.out.integratedLufs, "LUFS"), db (final.out.integratedLufs, "LUFS"))
         << row ("true peak", db (one.out.truePeakDbtp, "dBTP"), db (final.out.truePeakDbtp, "dBTP"))
         << row ("overs", juce::String (one.out.overs), juce::String (final.out.overs))
         << row ("gain", db (one.final().gainDb, "dB"), db (final.final().gainDb, "dB"))
         << row ("ceiling", db (one.final().ceilingDb, "dBTP"), db (final.final().ceilingDb, "dBTP"))
         << row ("clamped samples", clamped (one), clamped (final))
         << row ("limiter", one.limiterMode, final.limiterMode)
         << row ("limiting at most", db (-one.final().activity.limiterLargestDb, "dB"),
                 db (-final.final().activity.limiterLargestDb, "dB"))
         << row ("compressor avg", db (-one.final().activity.compressorAverageDb(), "dB"),
                 db (-final.final().activity.compressorAverageDb(), "dB"))
         << row ("passes", juce::String (static_cast<int> (one.passes.size())),
                 juce::String (static_cast<int> (final.passes.size())) + " (" + final.stopReason + ")");
    return text;
}
} // namespace

juce::StringArray demoForms() { return { "[DIR] [--reference REF]" }; }

Outcome runDemo (const Command& self, const juce::StringArray& args)
{
    // The folder and a reference, and nothing else; anything else that looks like
    // an option is refused as unknown before it gets here, unless it follows "--".
    struct Arguments
    {
        juce::StringArray given;
        juce::String reference;
    };
    OptionTable<Arguments> arguments;
    arguments.grammar.help = Grammar::Help::first;
    arguments.options = { { "--reference", "REF",
                            "master toward REF as veska render --reference does: its loudness as the target, its "
                            "band balance as the tilt's aim",
                            [] (Arguments& a, const juce::String& file)
                            {
                                a.reference = file;
                                return juce::Result::ok();
                            } } };
    // A lone "-" is refused, and each further folder goes through atMostOne along with those
    // already given.
    arguments.positional = [] (Arguments& a, const juce::String& dir)
    { return dir == "-" ? juce::Result::fail ("not a folder") : atMostOne (a.given, dir); };
    Arguments parsed;
    const auto& given = parsed.given;
    bool help = false;
    if (arguments.parse (args, parsed, help).failed())
        return Failure::because (self.usage().trimEnd());
    if (help)
    {
        std::cout << self.help (
            "Synthesises a " + juce::String (demoSeconds, 0)
                + " s stereo programme into DIR/demo-in.wav (default DIR: out/demo), renders it with "
                  "the default settings to DIR/demo-out.wav (and with one learn, one render to "
                  "DIR/demo-one-learn.wav), prints the report and the two side by side, draws the "
                  "master into DIR/demo-report.png and the editor with the final state, after the "
                  "programme played through it, into DIR/demo-editor.png. The files are replaced on "
                  "every run.",
            arguments.describe());
        // Help goes to stdout, and the command ends with no failure.
        return {};
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    std::shared_ptr<const Reference> reference;
    // The reference is resolved against the working directory and read before anything is created,
    // so a bad REF leaves DIR untouched.
    if (parsed.reference.isNotEmpty())
        if (auto r = readSharedReference (cwd.getChildFile (parsed.reference), reference); r.failed())
            return Failure::because (r);
    // Only the first folder is used, and DIR defaults to out/demo under the working directory.
    const auto dir = cwd.getChildFile (given.isEmpty() ? "out/demo" : given[0]);
    const auto in = dir.getChildFile ("demo-in.wav");
    const auto out = dir.getChildFile ("demo-out.wav");
    const auto png = dir.getChildFile ("demo-editor.png");
    const auto picture = dir.getChildFile ("demo-report.png");
    const auto oneLearn = dir.getChildFile ("demo-one-learn.wav");
    // The demo replaces its files: REF must be none of them.
    if (reference != nullptr)
        for (const auto& file : { in, out, oneLearn, png, picture })
            if (sameFile (reference->file, file))
                return Failure::because (reference->file.getFullPathName() + ": is the demo's own " + file.getFileName()
                                         + ", which it replaces; give another reference");
    if (auto made = dir.createDirectory(); made.failed())
        return Failure::because (dir.getFullPathName() + ": cannot create the folder (" + made.getErrorMessage() + ")");

    {
        // The block ends the PendingOutput's life once it is committed, before either render reads
        // demo-in.wav.
        PendingOutput programme (in);
        if (auto r = programme.write (synthesiseDemo(), demoSampleRate, demoBits); r.failed())
            return Failure::because (r);
        if (auto r = programme.commit (true); r.failed())
            return Failure::because (r);
    }

    // The plug-in's one-click learn as it is, and the passes that take it to the target.
    RenderOutcome outcomes[2];
    ProgressDisplay display (true);
    // The single-learn render goes first into outcomes[0], then the full one into outcomes[1].
    // Only the full render draws the report picture, and either failing stops the command.
    for (const auto single : { true, false })
    {
        RenderRequest request;
        request.in = in;
        request.out = single ? oneLearn : out;
        request.overwrite = true;
        request.singleLearn = single;
        request.plot = single ? juce::File() : picture;
        request.reference = reference;
        const auto id = display.start (request.out.getFileName());
        auto& outcome = outcomes[single ? 0 : 1];
        // Each progress fraction from the render is passed to its own line of the display.
        outcome = renderFile (request, [&display, id] (double f) { display.update (id, f); });
        display.finish (id);
        if (outcome.result.failed())
            return Failure::because (outcome.result);
    }
    // Everything printed from here on, and the editor's state, comes from the full render.
    const auto& outcome = outcomes[1];

    std::cout << "ZOR VESKA demo: " << juce::String (demoSeconds, 0) << " s of drums, bass and chords, mastered "
              << (reference != nullptr ? "toward " + reference->file.getFullPathName() : "with the default settings")
              << "\n\n"
              << formatText (outcome.report) << "\n"
              << sideBySide (outcomes[0].report, outcome.report) << "\nfiles in " << dir.getFullPathName() << ":\n"
              << "  demo-in.wav        the programme as synthesised\n"
              << "  demo-one-learn.wav one learn, one render (--single-learn)\n"
              << "  demo-out.wav       the render on its way to the target\n"
              << "  demo-report.png    the master: loudness over time, true peak, spectra and figures\n";

    // The editor plays demo-in.wav with the full render's final state. A failed snapshot is only
    // noted in the listing; the command still succeeds.
    if (auto snapshot = writeEditorSnapshot (outcome.state, in, png); snapshot.wasOk())
        std::cout << "  demo-editor.png    the editor with the final state, after the programme played\n";
    else
    {
        png.deleteFile(); // a picture from an earlier run would show another state
        std::cout << "  (demo-editor.png not written: " << snapshot.getErrorMessage() << ")\n";
    }
    return {};
}
} // namespace zor::host::cli
