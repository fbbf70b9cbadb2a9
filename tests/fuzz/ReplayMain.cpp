// Runs a fuzz target's entry point once on every file named or held by a folder
// named on the command line: the seed corpus and the kept regression inputs in
// builds without libFuzzer. A failing input aborts, as it would under libFuzzer.
#include <juce_core/juce_core.h>

#include <cstdint>
#include <iostream>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

int main (int argc, char** argv)
{
    LLVMFuzzerInitialize (&argc, &argv);

    juce::Array<juce::File> inputs;
    for (int i = 1; i < argc; ++i)
    {
        const juce::File path (juce::File::getCurrentWorkingDirectory().getChildFile (argv[i]));
        if (path.isDirectory())
            inputs.addArray (path.findChildFiles (juce::File::findFiles, false));
        else if (path.existsAsFile())
            inputs.add (path);
        else
        {
            std::cerr << "replay: no such file or folder " << argv[i] << "\n";
            return 1;
        }
    }

    for (const auto& file : inputs)
    {
        juce::MemoryBlock data;
        if (! file.loadFileAsData (data))
        {
            std::cerr << "replay: cannot read " << file.getFullPathName() << "\n";
            return 1;
        }
        std::cerr << "replay: " << file.getFileName() << "\n";
        LLVMFuzzerTestOneInput (static_cast<const uint8_t*> (data.getData()), data.getSize());
    }
    std::cout << "replayed " << inputs.size() << " inputs\n";
    return inputs.isEmpty() ? 1 : 0;
}
