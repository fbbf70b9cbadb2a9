#pragma once

#include "support/VeskaProcess.h"

#include "LoudnessMeter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace zor::test
{
// A fresh folder under the system's temporary folder, removed with everything in it.
// Named after the process: suites run side by side (ctest -j, another checkout)
// would otherwise pick the same free name at once and share the folder.
struct TempDir
{
    TempDir()
        : dir (juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getNonexistentChildFile ("veska-render-test-" + juce::String (::getpid()), "", false))
    {
        EXPECT_TRUE (dir.createDirectory().wasOk()) << dir.getFullPathName();
    }
    ~TempDir()
    {
        // Folders a test made read-only must become writable again to be removed.
        for (const auto& f : dir.findChildFiles (juce::File::findDirectories, true))
            f.setReadOnly (false);
        dir.setReadOnly (false);
        dir.deleteRecursively();
    }
    juce::File operator/ (const juce::String& name) const { return dir.getChildFile (name); }

    const juce::File dir;
};

inline juce::AudioFormatManager& formats()
{
    static juce::AudioFormatManager manager;
    static const bool registered = (manager.registerBasicFormats(), true);
    juce::ignoreUnused (registered);
    return manager;
}

// Written by JUCE's own writers, independently of the code under test.
inline bool writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    auto* format = formats().findFormatForFileExtension (file.getFileExtension());
    if (format == nullptr)
        return false;
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), rate, static_cast<unsigned int> (audio.getNumChannels()), bits, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

struct Audio
{
    juce::AudioBuffer<float> samples;
    double rate = 0.0;
    int bits = 0;
};

inline Audio readAudio (const juce::File& file)
{
    Audio a;
    std::unique_ptr<juce::AudioFormatReader> reader (formats().createReaderFor (file));
    if (reader == nullptr)
        return a;
    a.samples.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&a.samples, 0, a.samples.getNumSamples(), 0, true, true);
    a.rate = reader->sampleRate;
    a.bits = static_cast<int> (reader->bitsPerSample);
    return a;
}

inline juce::var veskaJson (const juce::StringArray& args, int& exitCode)
{
    auto withJson = args;
    withJson.add ("--json");
    const auto run = veska (withJson, juce::ChildProcess::wantStdOut);
    exitCode = run.exitCode;
    return juce::JSON::parse (run.output);
}

// What the processor's input meter reads over `frames` frames from `start`.
inline float meterReading (const juce::AudioBuffer<float>& audio, double rate, int start, int frames)
{
    zor::LoudnessMeter meter;
    meter.prepare (rate, static_cast<size_t> (audio.getNumChannels()));
    const auto* l = audio.getReadPointer (0);
    const auto* r = audio.getReadPointer (audio.getNumChannels() > 1 ? 1 : 0);
    for (int i = start; i < start + frames; ++i)
    {
        const float* frame[] = { l + i, r + i };
        meter.push (frame, static_cast<size_t> (audio.getNumChannels()));
    }
    return meter.shortTermLufs();
}

// Every file under the folder with its bytes, to show that a run changed nothing.
// A pipe or other special file is there by name only: reading it could wait forever.
inline std::map<juce::String, juce::MemoryBlock> contents (const juce::File& dir)
{
    std::map<juce::String, juce::MemoryBlock> files;
    for (const auto& f : dir.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
    {
        juce::MemoryBlock bytes;
        struct stat st
        {
        };
        if (::stat (f.getFullPathName().toRawUTF8(), &st) == 0 && S_ISREG (st.st_mode))
            f.loadFileAsData (bytes);
        files[f.getRelativePathFrom (dir)] = bytes;
    }
    return files;
}
} // namespace zor::test
