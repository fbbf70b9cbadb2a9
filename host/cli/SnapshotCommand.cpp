/*
 * Paints the plug-in's editor into a PNG. The arguments are parsed first, then an optional played
 * file and an optional saved state are read. An offline instance is made with the played file's
 * channels and rate, the state is restored into it, and its editor is opened. Audio is played
 * through while the spectrum view samples it, and an analysis may then be started. The order
 * carries meaning: the state goes in before the editor exists, and the analysis starts only after
 * all audio has run. The editor is painted to an image and released before the file is written.
 */
#include "cli/Commands.h"
#include "cli/Options.h"
#include "cli/SavedStateFile.h"

#include "audiofile/AudioFiles.h"
#include "offline/OfflineInstance.h"

#include "editor/PluginEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <memory>

namespace zor::host::cli
{
namespace
{
// An empty path means its option was not given; outPath is the one positional.
struct SnapshotArguments
{
    juce::String outPath, statePath, playPath;
    bool analysing = false;
};

// The processing block size handed to the offline instance.
constexpr int blockSize = 512;

// Unlike render's options, --state and --play refuse a second use instead of overwriting, and only
// one positional is taken.
const OptionTable<SnapshotArguments>& snapshotArguments()
{
    static const auto table = []
    {
        OptionTable<SnapshotArguments> t;
        t.grammar.optionPrefix = "--";
        t.options = {
            { "--state", "FILE", "a state saved by the plug-in",
              [] (SnapshotArguments& a, const juce::String& file)
              {
                  if (a.statePath.isNotEmpty())
                      return juce::Result::fail ("--state twice");
                  a.statePath = file;
                  return juce::Result::ok();
              } },
            { "--play", "FILE", "the editor after FILE played through the plug-in: its meter and spectrum",
              [] (SnapshotArguments& a, const juce::String& file)
              {
                  if (a.playPath.isNotEmpty())
                      return juce::Result::fail ("--play twice");
                  a.playPath = file;
                  return juce::Result::ok();
              } },
            { "--analysing",
              {},
              "showing a running analysis",
              [] (SnapshotArguments& a, const juce::String&)
              {
                  a.analysing = true;
                  return juce::Result::ok();
              } },
        };
        t.positional = [] (SnapshotArguments& a, const juce::String& out)
        {
            if (a.outPath.isNotEmpty())
                return juce::Result::fail ("one OUT.png");
            a.outPath = out;
            return juce::Result::ok();
        };
        // Only OUT is required; every option may be left out.
        t.check = [] (const SnapshotArguments& a)
        { return a.outPath.isEmpty() ? juce::Result::fail ("no OUT.png") : juce::Result::ok(); };
        return t;
    }();
    return table;
}

juce::Result readPlayed (const juce::File& file, AudioFile& audio)
{
    if (auto read = readAudioFile (file, audio); read.failed())
        return read;
    // More than two channels is refused here. That keeps the instance creation below within the
    // mono and stereo layouts its assertion expects.
    if (audio.samples.getNumChannels() > 2)
        return juce::Result::fail (file.getFullPathName() + ": the plug-in plays mono or stereo, not "
                                   + juce::String (audio.samples.getNumChannels()) + " channels");
    return juce::Result::ok();
}

// The audio through the plug-in in blocks, as a host plays it, while the editor
// is open: its spectrum view takes a look every 1/30 s of audio, as its timer
// does while audio plays, so that it shows what the last moments held.
void playThrough (OfflineInstance& instance, VeskaEditor& editor, const AudioFile& audio)
{
    auto& spectrum = editor.spectrumView();
    // At 48000 Hz a tick is 1600 frames. After four 512-frame blocks (2048 frames) one look is
    // taken and 448 frames carry over into the next count.
    const auto tickFrames = audio.sampleRate / 30.0;
    double sinceTick = 0.0;
    // A working copy, since audio is const and the instance is handed a buffer to process.
    auto samples = audio.samples;
    instance.process (samples,
                      [&] (int count)
                      {
                          for (sinceTick += count; sinceTick >= tickFrames; sinceTick -= tickFrames)
                              spectrum.takeLook();
                      });
}

juce::Image paintEditor (juce::AudioProcessorEditor& editor)
{
    // A cleared ARGB software image the size of the editor, so pixels the editor leaves unpainted
    // stay transparent.
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    editor.paintEntireComponent (g, true);
    return image;
}

juce::Result writePng (const juce::Image& image, const juce::File& file)
{
    // The parent folder is not created; a missing one is reported by name.
    if (! file.getParentDirectory().isDirectory())
        return juce::Result::fail ("no such folder: " + file.getParentDirectory().getFullPathName());
    juce::FileOutputStream stream (file);
    // A JUCE FileOutputStream opens an existing file at its end, so it is rewound and truncated
    // first. Without that, an old longer file would keep its trailing bytes after the new PNG.
    if (! stream.openedOk() || ! stream.setPosition (0) || ! stream.truncate().wasOk()
        || ! juce::PNGImageFormat().writeImageToStream (image, stream))
        return juce::Result::fail ("cannot write " + file.getFullPathName());
    return juce::Result::ok();
}
} // namespace

juce::StringArray snapshotForms() { return { "OUT.png " + snapshotArguments().synopsis() }; }

Outcome runSnapshot (const Command& self, const juce::StringArray& args)
{
    SnapshotArguments a;
    bool help = false;
    // Any parse failure, including a bad value, is answered with the usage text rather than the
    // specific error.
    if (snapshotArguments().parse (args, a, help).failed())
        return Failure::usage (self.usage());

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    AudioFile played;
    if (a.playPath.isNotEmpty())
        if (auto read = readPlayed (cwd.getChildFile (a.playPath), played); read.failed())
            return Failure::because (read);

    // Without --play the instance runs at 48 kHz stereo.
    const auto rate = a.playPath.isNotEmpty() ? played.sampleRate : 48000.0;
    const auto channels = a.playPath.isNotEmpty() ? played.samples.getNumChannels() : 2;
    auto instance = OfflineInstance::linkedIn (channels, rate, blockSize);
    jassert (instance != nullptr); // readPlayed takes mono or stereo alone

    if (a.statePath.isNotEmpty())
    {
        // The processor refuses a damaged state without a word; here the user hears why.
        juce::MemoryBlock state;
        if (auto read = readSavedState (cwd.getChildFile (a.statePath), state); read.failed())
            return Failure::because (read);
        // The state has already parsed in readSavedState, so the restore is given a state that
        // parsed there.
        instance->restoreState (state);
    }

    auto editor = instance->editor();
    if (editor == nullptr)
        return Failure::because ("the processor made no editor");
    if (a.playPath.isNotEmpty())
        playThrough (*instance, *editor, played);

    // No audio runs after this, so the analysis it starts stays open for the picture.
    if (a.analysing)
        instance->linked().startLearning();

    const auto image = paintEditor (*editor);
    // The image keeps its own pixels, so the editor can be released before the file is written.
    editor.reset();
    const auto outFile = cwd.getChildFile (a.outPath);
    if (auto written = writePng (image, outFile); written.failed())
        return Failure::because (written);

    // Confirms the absolute path and the pixel size on stdout; an empty Outcome means success.
    std::cout << "Wrote " << outFile.getFullPathName() << " (" << image.getWidth() << " x " << image.getHeight()
              << ")\n";
    return {};
}
} // namespace zor::host::cli
