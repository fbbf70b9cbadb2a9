#include "PluginProcessor.h"
#include "StateValidation.h"
#include "cli/Commands.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <memory>

namespace zor::host
{
namespace
{
int usage()
{
    std::cerr << "usage: veska snapshot OUT.png [--state FILE] [--analysing]\n";
    return 2;
}

int fail (const juce::String& message)
{
    std::cerr << "veska: " << message << '\n';
    return 2;
}
} // namespace

int runSnapshot (const juce::StringArray& args)
{
    juce::String outPath, statePath;
    bool analysing = false;
    for (int i = 0; i < args.size(); ++i)
    {
        if (args[i] == "--analysing")
            analysing = true;
        else if (args[i] == "--state" && i + 1 < args.size() && statePath.isEmpty())
            statePath = args[++i];
        else if (! args[i].startsWith ("--") && outPath.isEmpty())
            outPath = args[i];
        else
            return usage();
    }
    if (outPath.isEmpty())
        return usage();

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    VeskaProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);

    if (statePath.isNotEmpty())
    {
        const auto stateFile = cwd.getChildFile (statePath);
        juce::MemoryBlock state;
        if (! stateFile.existsAsFile())
            return fail ("no such file: " + stateFile.getFullPathName());
        if (! stateFile.loadFileAsData (state))
            return fail ("cannot read " + stateFile.getFullPathName());
        // The processor ignores a damaged state without a word; here the user should hear of it.
        if (! zor::isCompleteValueTree (state.getData(), state.getSize()))
            return fail (stateFile.getFullPathName() + " is not a saved state of this plug-in");
        processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    }

    // No audio runs here, so the analysis it starts stays open for the picture.
    if (analysing)
        processor.startLearning();

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    if (editor == nullptr)
        return fail ("the processor made no editor");

    juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true);
    }
    editor.reset();

    const auto outFile = cwd.getChildFile (outPath);
    if (! outFile.getParentDirectory().isDirectory())
        return fail ("no such folder: " + outFile.getParentDirectory().getFullPathName());
    juce::FileOutputStream stream (outFile);
    if (! stream.openedOk() || ! stream.setPosition (0) || ! stream.truncate().wasOk())
        return fail ("cannot write " + outFile.getFullPathName());
    if (! juce::PNGImageFormat().writeImageToStream (image, stream))
        return fail ("cannot write " + outFile.getFullPathName());

    std::cout << "Wrote " << outFile.getFullPathName() << " (" << image.getWidth() << " x " << image.getHeight()
              << ")\n";
    return 0;
}
} // namespace zor::host
