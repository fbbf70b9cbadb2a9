// Arbitrary bytes as the audio file `veska render` reads. readAudioFile must
// refuse them with a reason that names the file, or hand back what it promises:
// mono or stereo, at least one frame, a plausible rate, only finite samples.
#include "audiofile/AudioFiles.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
void require (bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf (stderr, "audio file fuzzing: %s\n", what);
    std::abort();
}

// One file per process, rewritten for every input and removed at exit.
struct Scratch
{
    Scratch()
        : file (juce::File::createTempFile (".wav"))
    {
    }
    ~Scratch() { file.deleteFile(); }
    const juce::File file;
};
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const Scratch scratch;
    if (size == 0 || ! scratch.file.replaceWithData (data, size))
        return 0;

    zor::host::AudioFile audio;
    const auto result = zor::host::readAudioFile (scratch.file, audio);
    if (result.failed())
    {
        require (result.getErrorMessage().startsWith (scratch.file.getFullPathName()),
                 "a refusal does not name the file");
        return 0;
    }

    const auto channels = audio.samples.getNumChannels();
    require (channels == 1 || channels == 2, "a file read is not mono or stereo");
    require (audio.samples.getNumSamples() > 0, "a file read has no frames");
    require (audio.sampleRate >= zor::host::lowestRate && audio.sampleRate <= zor::host::highestRate,
             "a file read has a rate outside the rates rendered");
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < audio.samples.getNumSamples(); ++i)
            require (std::isfinite (audio.samples.getSample (ch, i)), "a file read holds a sample that is not finite");
    return 0;
}
