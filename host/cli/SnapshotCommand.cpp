#include "cli/Commands.h"
#include "cli/Options.h"

#include "PluginProcessor.h"
#include "StateValidation.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <memory>

namespace zor::host::cli
{
namespace
{
struct SnapshotArguments
{
    juce::String outPath, statePath;
    bool analysing = false;
};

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
        t.check = [] (const SnapshotArguments& a)
        { return a.outPath.isEmpty() ? juce::Result::fail ("no OUT.png") : juce::Result::ok(); };
        return t;
    }();
    return table;
}

// The processor ignores a damaged state without a word; here the user should hear of it.
juce::Result readState (const juce::File& file, juce::MemoryBlock& state)
{
    if (! file.existsAsFile())
        return juce::Result::fail ("no such file: " + file.getFullPathName());
    if (! file.loadFileAsData (state))
        return juce::Result::fail ("cannot read " + file.getFullPathName());
    if (! zor::isCompleteValueTree (state.getData(), state.getSize()))
        return juce::Result::fail (file.getFullPathName() + " is not a saved state of this plug-in");
    return juce::Result::ok();
}

juce::Result paintEditor (VeskaProcessor& processor, juce::Image& image)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    if (editor == nullptr)
        return juce::Result::fail ("the processor made no editor");
    image = juce::Image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    editor->paintEntireComponent (g, true);
    return juce::Result::ok();
}

juce::Result writePng (const juce::Image& image, const juce::File& file)
{
    if (! file.getParentDirectory().isDirectory())
        return juce::Result::fail ("no such folder: " + file.getParentDirectory().getFullPathName());
    juce::FileOutputStream stream (file);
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
    if (snapshotArguments().parse (args, a, help).failed())
        return Failure::usage (self.usage());

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    VeskaProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);

    if (a.statePath.isNotEmpty())
    {
        juce::MemoryBlock state;
        if (auto read = readState (cwd.getChildFile (a.statePath), state); read.failed())
            return Failure::because (read);
        processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    }

    // No audio runs here, so the analysis it starts stays open for the picture.
    if (a.analysing)
        processor.startLearning();

    juce::Image image;
    if (auto painted = paintEditor (processor, image); painted.failed())
        return Failure::because (painted);
    const auto outFile = cwd.getChildFile (a.outPath);
    if (auto written = writePng (image, outFile); written.failed())
        return Failure::because (written);

    std::cout << "Wrote " << outFile.getFullPathName() << " (" << image.getWidth() << " x " << image.getHeight()
              << ")\n";
    return {};
}
} // namespace zor::host::cli
