#pragma once

#include "audiofile/RemovedOnSignal.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

#include <sys/types.h>

// Reading and writing the audio files the render command works on. Every
// failure comes back as a one-line reason that names the file.
namespace zor::host
{
// What a file holds, as its header and its reading tell.
struct AudioFileInfo
{
    double sampleRate = 0.0;
    int channels = 0;
    int frames = 0;
    int bitsPerSample = 0; // the source's own depth, also where its container is wider
    bool floatingPoint = false;
    juce::String formatName;
    // NaN or infinite samples, read as silence.
    int64_t nonFiniteSamples = 0;
    // Damage that does not stop the render (an Ogg stream without its end).
    juce::StringArray warnings;
};

struct AudioFile : AudioFileInfo
{
    juce::AudioBuffer<float> samples;
};

// Audio is read, rendered, measured and written this many frames at a time.
inline constexpr int chunkFrames = 1 << 16;

// Ogg Vorbis quality index of JUCE's list: VBR quality 0.8, about 256 kbps.
inline constexpr int oggQualityIndex = 8;

// The rates a file is read at: the render holds from 8 kHz up (from about
// 5.8 kHz to just under 8 kHz the plug-in's output goes silent).
inline constexpr int lowestRate = 8000, highestRate = 768000;

// Fraction done, 0..1.
using ProgressFn = std::function<void (double)>;

// The formats a render reads and writes, by extension.
juce::AudioFormatManager& audioFormats();

// Mono or stereo files with at least one frame, read whole, in the format their
// first bytes name (AudioInput reads them in stretches).
juce::Result readAudioFile (const juce::File& file, AudioFile& result, const ProgressFn& progress = {});

// A one-line reason that starts with the file's full path.
juce::Result fileFailure (const juce::File& file, const juce::String& reason);

// Why a path that stat or open refused with `error` leads to no file, in a user's words.
juce::String whyNotReached (const juce::File& file, int error);

// Why a file of this mode is not read (a pipe or a device could block, a folder
// holds no audio); empty for a regular file.
juce::String whyNotRegular (mode_t mode);

// Two paths that lead to one file (through links too); false where either leads to none.
bool sameFile (const juce::File& a, const juce::File& b);

// IN exists, is a regular file and can be read.
juce::Result checkInputPath (const juce::File& in);

// A file about to be written is not IN (also through a link), nor a link to
// nothing, does not exist unless overwriting is allowed, has a writable folder,
// and a name that folder takes, as does the hidden name it is first written under.
juce::Result checkTargetPath (const juce::File& in, const juce::File& target, bool overwrite);

// checkTargetPath, and OUT's extension names a format that can be written.
juce::Result checkOutputPath (const juce::File& in, const juce::File& out, bool overwrite);

// The bit depth OUT's format gets for a source of the given depth: the same
// where the format has it, else the nearest deeper one, else its deepest.
int outputBitDepth (juce::AudioFormat& format, int sourceBits);

// OUT (or a side file) is written to a hidden file beside it and only renamed
// onto it by commit(); a PendingOutput that is never committed removes its
// file, and so does SIGINT or SIGTERM before it is committed.
class PendingOutput
{
public:
    explicit PendingOutput (const juce::File& target);
    ~PendingOutput();

    juce::Result write (const juce::AudioBuffer<float>& samples, double sampleRate, int sourceBits,
                        const ProgressFn& progress = {});

    // The same a stretch at a time: open, every frame in order, close.
    juce::Result open (double sampleRate, int channels, int sourceBits);
    juce::Result append (const float* const* channels, int frames);
    juce::Result close();

    juce::Result write (const juce::MemoryBlock& data);
    // Atomic; refuses to replace a file that appeared meanwhile unless overwriting.
    juce::Result commit (bool overwrite);

    const juce::File& file() const noexcept { return temp; }
    const juce::File& destination() const noexcept { return target; }
    int bitsWritten() const noexcept { return bits; }

private:
    juce::File target, temp;
    RemovedOnSignal guard;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::Result failure = juce::Result::ok(); // the file's first failure, which the writer cannot tell
    int bits = 0;
    bool committed = false;

    JUCE_DECLARE_NON_COPYABLE (PendingOutput)
};
} // namespace zor::host
