// Writes a small catalogue of generated programmes for the cluster test: two
// albums and singles in WAV, FLAC and AIFF, at two rates, spread in loudness,
// density and brightness, with names holding spaces, and one damaged FLAC.
//   zor_make_catalogue DIR

#include "support/Programmes.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>
#include <memory>

namespace
{
using zor::test::Character;

// One output file: its path under the catalogue directory, the kind of programme, its sample rate
// and its loudness in LUFS.
struct Track
{
    const char* path;
    Character character;
    double rate;
    double lufs;
};

const Track tracks[] = {
    { "album one/01 dense.wav", Character::dense, 48000.0, -16.0 },
    { "album one/02 percussive.wav", Character::percussive, 48000.0, -24.0 },
    { "album one/03 sustained.flac", Character::sustained, 44100.0, -20.0 },
    { "album one/04 bright.flac", Character::bright, 44100.0, -18.0 },
    { "album two/01 dense.flac", Character::dense, 44100.0, -11.0 },
    { "album two/02 percussive.wav", Character::percussive, 44100.0, -30.0 },
    { "album two/03 sustained.wav", Character::sustained, 48000.0, -14.0 },
    { "album two/04 bright.aiff", Character::bright, 48000.0, -22.0 },
    { "singles/night drive.flac", Character::dense, 48000.0, -19.0 },
};
constexpr double seconds = 4.0;

// Picks the format from the file's extension, makes the parent folder and overwrites any existing
// file with 24-bit audio; false on any failure.
bool write (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());
    if (format == nullptr || ! file.getParentDirectory().createDirectory())
        return false;
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (
        stream.get(), rate, static_cast<unsigned> (audio.getNumChannels()), 24, {}, 0));
    if (writer == nullptr)
        return false;
    // The writer owns the stream once it exists, so ownership is handed over only after creation
    // succeeded; on failure the unique_ptr still deletes it.
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// A FLAC cut short inside its header's promise: what a failed copy leaves.
bool writeDamaged (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    if (! write (file, audio, rate))
        return false;
    juce::MemoryBlock bytes;
    // Keeps only the first 400 bytes, leaving a header that promises more audio than follows.
    return file.loadFileAsData (bytes) && file.replaceWithData (bytes.getData(), 400);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: zor_make_catalogue DIR\n";
        // Exit 2 marks wrong usage, 1 a file that could not be written.
        return 2;
    }
    // A relative DIR is resolved against the working directory; JUCE's getChildFile returns an
    // absolute path as it stands.
    const auto dir = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    for (const auto& t : tracks)
        if (! write (dir.getChildFile (t.path), zor::test::programme (t.character, seconds, t.rate, t.lufs), t.rate))
        {
            std::cerr << "zor_make_catalogue: cannot write " << t.path << "\n";
            return 1;
        }
    if (! writeDamaged (dir.getChildFile ("singles/cut short.flac"),
                        zor::test::programme (Character::sustained, seconds, 44100.0, -18.0), 44100.0))
    {
        std::cerr << "zor_make_catalogue: cannot write the damaged file\n";
        return 1;
    }
    return 0;
}
