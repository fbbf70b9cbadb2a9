// Writes a generated programme of any length for measuring the render on long
// files: sections of the test characters at levels that change over time, each
// a few plays of a 10-second loop. Written a loop at a time, so that a 3-hour
// 96 kHz file needs no more memory than a minute of it.
//   zor_make_programme OUT --minutes M --rate R [--channels C] [--bits B] [--seed S]
// OUT's extension names the format (.wav, .aiff, .flac, .ogg).

#include "audiofile/AudioFiles.h"
#include "support/Programmes.h"

#include <array>
#include <iostream>
#include <memory>
#include <random>

namespace
{
using zor::test::Character;

// With the 10-second loop, each section lasts from 10 to 90 seconds.
constexpr double loopSeconds = 10.0;
// Gain is the picked level minus this: a level of -14 gives +6 dB and -30 gives -10 dB.
constexpr double loopLufs = -20.0;
constexpr double quietestLufs = -30.0, loudestLufs = -14.0;
constexpr int maxLoopsPerSection = 9;
constexpr float peakCeiling = 0.89f; // -1 dBFS: a section's level never clips

// minutes and rate start at 0 so parse refuses a command line without them.
struct Options
{
    juce::File out;
    double minutes = 0.0, rate = 0.0;
    int channels = 2, bits = 24;
    unsigned seed = 1;
};

// argv[1] is OUT, resolved against the working directory; the rest is read as flag and value
// pairs. A non-number reads as 0, so "--minutes x" fails the check below, and so does "--channels
// x".
juce::Result parse (int argc, char** argv, Options& options)
{
    if (argc < 2)
        return juce::Result::fail ("OUT missing");
    options.out = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    for (int i = 2; i < argc; i += 2)
    {
        const juce::String flag (argv[i]);
        if (i + 1 >= argc)
            return juce::Result::fail (flag + " needs a value");
        const juce::String value (argv[i + 1]);
        if (flag == "--minutes")
            options.minutes = value.getDoubleValue();
        else if (flag == "--rate")
            options.rate = value.getDoubleValue();
        else if (flag == "--channels")
            options.channels = value.getIntValue();
        else if (flag == "--bits")
            options.bits = value.getIntValue();
        else if (flag == "--seed")
            options.seed = static_cast<unsigned> (value.getLargeIntValue());
        else
            return juce::Result::fail ("unknown option " + flag);
    }
    if (options.minutes <= 0.0 || options.rate < zor::host::lowestRate || options.rate > zor::host::highestRate)
        return juce::Result::fail ("--minutes and --rate (" + juce::String (zor::host::lowestRate) + " to "
                                   + juce::String (zor::host::highestRate) + ") are needed");
    if (options.channels < 1)
        return juce::Result::fail ("--channels must be 1 or more");
    return juce::Result::ok();
}

// One loop of a character at loopLufs, laid over the file's channel count.
struct Loop
{
    juce::AudioBuffer<float> audio;
    float peak = 0.0f;
};

Loop makeLoop (Character character, double rate, int channels)
{
    // A stereo loop at loopLufs, from the support code's programme.
    const auto stereo = zor::test::programme (character, loopSeconds, rate, loopLufs);
    Loop loop;
    loop.audio.setSize (channels, stereo.getNumSamples());
    // Channels take left and right in turn, so three channels hold L, R and L.
    for (int ch = 0; ch < channels; ++ch)
        loop.audio.copyFrom (ch, 0, stereo, ch % 2, 0, stereo.getNumSamples());
    // The peak across every channel, used to cap the section gain.
    loop.peak = loop.audio.getMagnitude (0, loop.audio.getNumSamples());
    return loop;
}

juce::Result write (const Options& options)
{
    auto& formats = zor::host::audioFormats();
    auto* format = formats.findFormatForFileExtension (options.out.getFileExtension());
    if (format == nullptr)
        return juce::Result::fail ("unknown format '" + options.out.getFileExtension() + "'");
    // Deleted first, since JUCE's FileOutputStream writes at the end of an existing file.
    options.out.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (options.out);
    if (! stream->openedOk())
        return juce::Result::fail ("cannot create " + options.out.getFullPathName());
    const auto bits = zor::host::outputBitDepth (*format, options.bits);
    // Uses oggQualityIndex only for a format with that many quality options, otherwise 0.
    const auto quality =
        format->getQualityOptions().size() > zor::host::oggQualityIndex ? zor::host::oggQualityIndex : 0;
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (
        stream.get(), options.rate, static_cast<unsigned> (options.channels), bits, {}, quality));
    if (writer == nullptr)
        return juce::Result::fail (format->getFormatName() + " cannot hold " + juce::String (options.channels)
                                   + " channel(s) at " + juce::String (options.rate) + " Hz, " + juce::String (bits)
                                   + "-bit");
    // Released only once the writer exists, because the writer then owns the stream; on failure
    // the unique_ptr still frees it.
    stream.release();

    // One loop per Character value from 0 to 3.
    std::array<Loop, 4> loops;
    for (size_t c = 0; c < loops.size(); ++c)
        loops[c] = makeLoop (static_cast<Character> (c), options.rate, options.channels);

    std::mt19937 rng (options.seed);
    std::uniform_int_distribution<size_t> pickCharacter (0, loops.size() - 1);
    std::uniform_int_distribution<int> pickLength (1, maxLoopsPerSection);
    std::uniform_real_distribution<double> pickLevel (quietestLufs, loudestLufs);
    // A single loop-length buffer reused for every play, so memory does not grow with the file's
    // length.
    juce::AudioBuffer<float> scaled (options.channels, loops[0].audio.getNumSamples());

    // For example, 4.5 minutes at 8000 Hz gives 2,160,000 frames.
    auto left = static_cast<int64_t> (options.minutes * 60.0 * options.rate);
    int sections = 0;
    while (left > 0)
    {
        const auto& loop = loops[pickCharacter (rng)];
        // The ceiling wins when the picked level would push the loop's peak above 0.89: with a
        // peak of 0.6, a +6 dB pick (about 2.0) is held to 0.89 / 0.6, about 1.48.
        const auto gain = std::min (juce::Decibels::decibelsToGain (static_cast<float> (pickLevel (rng) - loopLufs)),
                                    peakCeiling / loop.peak);
        ++sections;
        // Each play of a loop fades in and out, so a section's level changes in silence.
        for (int plays = pickLength (rng); plays > 0 && left > 0; --plays)
        {
            // The last play is cut to the frames that are left, so the length matches the request
            // to the frame.
            const auto frames = static_cast<int> (std::min<int64_t> (left, loop.audio.getNumSamples()));
            for (int ch = 0; ch < options.channels; ++ch)
                scaled.copyFrom (ch, 0, loop.audio.getReadPointer (ch), frames, gain);
            if (! writer->writeFromAudioSampleBuffer (scaled, 0, frames))
                return juce::Result::fail ("cannot write " + options.out.getFullPathName());
            left -= frames;
        }
    }
    // Closes the writer before reporting, so the file is complete when the message appears.
    writer.reset();
    std::cout << options.out.getFullPathName() << ": " << options.minutes << " minutes at " << options.rate << " Hz, "
              << options.channels << " channel(s), " << bits << "-bit, " << sections << " sections\n";
    return juce::Result::ok();
}
} // namespace

// Exit 2 for a bad command line, 1 when the file cannot be written, 0 otherwise.
int main (int argc, char** argv)
{
    Options options;
    if (const auto parsed = parse (argc, argv, options); parsed.failed())
    {
        std::cerr << "zor_make_programme: " << parsed.getErrorMessage()
                  << "\nusage: zor_make_programme OUT --minutes M "
                  << "--rate R [--channels C] [--bits B] [--seed S]\n";
        return 2;
    }
    if (const auto written = write (options); written.failed())
    {
        std::cerr << "zor_make_programme: " << written.getErrorMessage() << "\n";
        return 1;
    }
    return 0;
}
