// Writes the seed corpus of the audio file fuzz target: short files in every
// format and depth `veska render` reads, written by the same writers it uses,
// WAV layouts those writers do not make, byte by byte, and chained Ogg files
// whose streams agree or change channels or rate.
//   zor_audio_corpus DIR
#include "../support/RawWav.h"
#include "audiofile/AudioFiles.h"

#include <cmath>
#include <iostream>
#include <vector>

namespace
{
// One file to write: its name in the corpus (left empty for chain links, whose name goes unused),
// channel count, the depth handed to the writer, and the sample rate.
struct Seed
{
    const char* name;
    int channels, bits;
    double rate;
};

// Short (50 ms) so that the fuzzer's inputs stay small.
juce::Result writeSeed (const juce::File& file, const Seed& seed)
{
    // Fifty milliseconds, truncated: 8000 Hz gives 400 frames, 22050 Hz gives 1102 and 44100 Hz
    // gives 2205.
    const auto frames = static_cast<int> (seed.rate * 0.05);
    juce::AudioBuffer<float> samples (seed.channels, frames);
    // A 440 Hz sine at half scale, with each channel's phase shifted by its index in radians so
    // that the channels differ.
    for (int ch = 0; ch < seed.channels; ++ch)
        for (int i = 0; i < frames; ++i)
            samples.setSample (ch, i,
                               static_cast<float> (0.5 * std::sin (6.283185307179586 * 440.0 * i / seed.rate + ch)));

    zor::host::PendingOutput out (file);
    const auto written = out.write (samples, seed.rate, seed.bits);
    // The file is committed only after a successful write; a failed write returns its own reason
    // instead.
    return written.wasOk() ? out.commit (true) : written;
}

// Chained Ogg: its links written apart and joined end to end.
juce::Result writeChain (const juce::File& file, const std::vector<Seed>& links)
{
    juce::MemoryBlock chain;
    for (const auto& link : links)
    {
        // Every link goes through the same sibling file, which is deleted once read so that the
        // next link can reuse it.
        const auto part = file.getSiblingFile (file.getFileNameWithoutExtension() + "-link.ogg");
        const auto written = writeSeed (part, link);
        juce::MemoryBlock bytes;
        const auto loaded = written.wasOk() && part.loadFileAsData (bytes);
        part.deleteFile();
        if (! loaded)
            return written.wasOk() ? juce::Result::fail ("cannot read back " + part.getFullPathName()) : written;
        // Appending each link's bytes in turn joins the streams end to end.
        chain.append (bytes.getData(), bytes.getSize());
    }
    return file.replaceWithData (chain.getData(), chain.getSize())
        ? juce::Result::ok()
        : juce::Result::fail ("cannot write " + file.getFullPathName());
}
} // namespace

int main (int argc, char** argv)
{
    // Exit code 2 is for bad usage, and 1 for any file that could not be made.
    if (argc != 2)
    {
        std::cerr << "usage: zor_audio_corpus DIR\n";
        return 2;
    }
    const juce::File dir (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    if (! dir.createDirectory())
    {
        std::cerr << "cannot create " << dir.getFullPathName() << "\n";
        return 1;
    }

    const Seed seeds[] = {
        { "mono-16.wav", 1, 16, 8000.0 },    { "stereo-24.wav", 2, 24, 8000.0 },  { "stereo-32f.wav", 2, 32, 8000.0 },
        { "mono-8.wav", 1, 8, 8000.0 },      { "stereo-16.aiff", 2, 16, 8000.0 }, { "mono-24.aiff", 1, 24, 8000.0 },
        { "stereo-16.flac", 2, 16, 8000.0 }, { "mono-24.flac", 1, 24, 44100.0 },  { "stereo-ogg.ogg", 2, 16, 22050.0 },
    };
    struct Chain
    {
        const char* name;
        std::vector<Seed> links;
    };
    // The first chain keeps one format throughout, the second drops from stereo to mono, and the
    // third halves the rate from 22050 to 11025 Hz.
    const Chain chains[] = {
        { "chained-same-ogg.ogg", { { "", 2, 16, 22050.0 }, { "", 2, 16, 22050.0 } } },
        { "chained-stereo-mono-ogg.ogg", { { "", 2, 16, 22050.0 }, { "", 1, 16, 22050.0 } } },
        { "chained-rate-ogg.ogg", { { "", 1, 16, 22050.0 }, { "", 1, 16, 11025.0 } } },
    };

    // Reports each result and returns whether it succeeded, so the loops below stop at the first
    // failure.
    const auto report = [&dir] (const char* name, const juce::Result& result)
    {
        if (result.failed())
            std::cerr << result.getErrorMessage() << "\n";
        else
            std::cout << name << ": " << dir.getChildFile (name).getSize() << " bytes\n";
        return result.wasOk();
    };
    for (const auto& seed : seeds)
        if (! report (seed.name, writeSeed (dir.getChildFile (seed.name), seed)))
            return 1;
    for (const auto& chain : chains)
        if (! report (chain.name, writeChain (dir.getChildFile (chain.name), chain.links)))
            return 1;

    struct RawSeed
    {
        const char* name;
        zor::test::RawWav wav;
        int depth;
    };
    // The streamed seed sets both of its trailing size fields to this value.
    constexpr uint32_t unknown = 0xffffffffu;
    const RawSeed rawSeeds[] = {
        { "stereo-12-in-16.wav", { 2, 8000, 16, 12, 0, {}, {} }, 12 },
        { "stereo-24-in-32-extensible.wav", { 2, 8000, 32, 32, 24, {}, {} }, 24 },
        { "stereo-16-streamed.wav", { 2, 8000, 16, 16, 0, unknown, unknown }, 16 },
    };
    for (const auto& seed : rawSeeds)
    {
        std::vector<int32_t> codes;
        // 400 frames at 8000 Hz is 50 ms, the same length writeSeed makes; samples are interleaved
        // with the channel in the inner loop.
        for (int i = 0; i < 400; ++i) // 50 ms
            for (int ch = 0; ch < seed.wav.channels; ++ch)
                codes.push_back (static_cast<int32_t> (std::ldexp (0.5, seed.depth - 1)
                                                       * std::sin (6.283185307179586 * 440.0 * i / 8000.0 + ch)));
        // The codes are written at `depth`, which can be narrower than the container the RawWav
        // describes.
        const auto bytes = seed.wav.bytes (codes, seed.depth);
        const auto file = dir.getChildFile (seed.name);
        if (! file.replaceWithData (bytes.getData(), bytes.getSize()))
        {
            std::cerr << "cannot write " << file.getFullPathName() << "\n";
            return 1;
        }
        std::cout << seed.name << ": " << file.getSize() << " bytes\n";
    }
    return 0;
}
