#include "audiofile/AudioFiles.h"
#include "support/RawWav.h"
#include "support/RenderSupport.h"

namespace
{
using namespace zor::test;

juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

// OUT, the saved state and the presets reach their names only through commit():
// a hidden file beside the target, renamed onto it, which must hand the system
// both paths whole whatever they are made of, and leave nothing else behind.
TEST (AudioFiles, CommitPutsTheFileUnderItsNameAndNothingBeside)
{
    struct Case
    {
        juce::String name;
        bool existing, overwrite, lands;
    };
    const auto accented = utf8 ("Mastered \xe2\x80\x93 Gr\xc3\xb6\xc3\x9f"
                                "e \xe9\x9f\xb3.wav");
    const Case cases[] = {
        { "out.wav", false, false, true },
        { accented, false, false, true },
        { juce::String::repeatedString ("long name ", 20) + ".wav", false, false, true },
        // As long as a name may be: the hidden one beside it is cut short to fit.
        { juce::String::repeatedString ("n", 251) + ".wav", false, false, true },
        { juce::String::repeatedString (utf8 ("\xc3\xbc"), 125) + ".wav", false, false, true },
        { accented, true, true, true },
        { accented, true, false, false }, // appeared meanwhile: left as it is
    };
    juce::MemoryBlock bytes;
    for (int i = 0; i < 5000; ++i)
        bytes.append (&i, 1);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name + (c.existing ? ", existing" : "") + (c.overwrite ? ", overwrite" : ""));
        TempDir tmp;
        const auto target = tmp / c.name;
        if (c.existing)
        {
            ASSERT_TRUE (target.replaceWithText ("the previous file"));
        }

        // Gone before the folder is looked at, as it is when a render ends.
        const auto result = [&]
        {
            zor::host::PendingOutput pending (target);
            const auto written = pending.write (bytes);
            return written.failed() ? written : pending.commit (c.overwrite);
        }();
        EXPECT_EQ (result.wasOk(), c.lands) << result.getErrorMessage();
        if (! c.lands)
        {
            EXPECT_TRUE (result.getErrorMessage().contains ("appeared while rendering")) << result.getErrorMessage();
        }

        juce::MemoryBlock written;
        ASSERT_TRUE (target.loadFileAsData (written));
        EXPECT_TRUE (c.lands ? written == bytes : written.toString() == "the previous file");
        const auto files = contents (tmp.dir);
        ASSERT_EQ (files.size(), 1u);
        EXPECT_EQ (files.begin()->first, c.name);
    }
}

// A render that fails after writing leaves OUT's folder as it found it.
TEST (AudioFiles, AnUncommittedOutputRemovesItsFile)
{
    TempDir tmp;
    juce::AudioBuffer<float> audio (2, 4800);
    audio.clear();
    {
        zor::host::PendingOutput pending (tmp
                                          / utf8 ("\xc3\xbc"
                                                  "ber.flac"));
        ASSERT_TRUE (pending.write (audio, 48000.0, 24).wasOk());
        EXPECT_TRUE (pending.file().existsAsFile());
        EXPECT_EQ (contents (tmp.dir).size(), 1u);
    }
    EXPECT_TRUE (contents (tmp.dir).empty());
}
// Codes of `depth` bits, interleaved, from full scale down to full scale up.
std::vector<int32_t> codesOf (int depth, int channels, int frames)
{
    const auto top = static_cast<int64_t> (1) << (depth - 1);
    std::vector<int32_t> codes;
    for (int i = 0; i < frames * channels; ++i)
        codes.push_back (static_cast<int32_t> (-top + (2 * top - 1) * i / (frames * channels - 1)));
    return codes;
}

// WAVs whose samples are narrower than their container, or whose sizes were left
// for the end of a pipe, read with every frame written and every sample's value,
// at the depth the source holds.
TEST (AudioFiles, ReadsNarrowSamplesAndStreamedSizesAsWritten)
{
    constexpr uint32_t unknown = 0xffffffffu;
    struct Case
    {
        const char* name;
        zor::test::RawWav wav;
        int depth;
        int trailingBytes = 0; // a part of a frame after the audio
    };
    const Case cases[] = {
        { "12 in 16, plain PCM", { 2, 48000, 16, 12, 0, {}, {} }, 12 },
        { "24 in 32, extensible, field 32", { 2, 48000, 32, 32, 24, {}, {} }, 24 },
        { "24 in 32, extensible, field 24", { 2, 48000, 32, 24, 24, {}, {} }, 24 },
        { "20 in 24, mono, plain PCM", { 1, 48000, 24, 20, 0, {}, {} }, 20 },
        { "32-bit integer", { 2, 48000, 32, 32, 0, {}, {} }, 32 },
        { "streamed, sizes 0xFFFFFFFF", { 2, 48000, 16, 16, 0, unknown, unknown }, 16, 3 },
        { "streamed, sizes 0", { 2, 48000, 16, 16, 0, 0u, 0u }, 16 },
        { "streamed 12 in 16", { 2, 48000, 16, 12, 0, unknown, unknown }, 12, 1 },
    };
    constexpr int frames = 3001;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempDir tmp;
        const auto codes = codesOf (c.depth, c.wav.channels, frames);
        auto bytes = c.wav.bytes (codes, c.depth);
        bytes.append ("\x7f\x7f\x7f", static_cast<size_t> (c.trailingBytes));
        ASSERT_TRUE ((tmp / "in.wav").replaceWithData (bytes.getData(), bytes.getSize()));

        zor::host::AudioFile read;
        const auto result = zor::host::readAudioFile (tmp / "in.wav", read);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        ASSERT_EQ (read.samples.getNumSamples(), frames);
        ASSERT_EQ (read.samples.getNumChannels(), c.wav.channels);
        EXPECT_EQ (read.bitsPerSample, c.depth);
        EXPECT_FALSE (read.floatingPoint);
        int wrong = 0;
        for (int i = 0; i < frames; ++i)
            for (int ch = 0; ch < c.wav.channels; ++ch)
            {
                const auto expected = static_cast<float> (std::ldexp (
                    static_cast<double> (codes[static_cast<size_t> (i * c.wav.channels + ch)]), 1 - c.depth));
                wrong += read.samples.getSample (ch, i) != expected ? 1 : 0;
            }
        EXPECT_EQ (wrong, 0);
    }
}

// The format is the one the first bytes name, whatever the name says.
TEST (AudioFiles, ReadsTheFormatItsContentNames)
{
    struct Case
    {
        const char* written; // by JUCE's writer, under its own extension
        const char* renamed;
        const char* format;
        std::string prefix = {}; // bytes before the stream
    };
    const Case cases[] = {
        { "a.ogg", "a.wav", "Ogg" },
        { "a.wav", "a.flac", "WAV" },
        { "a.aiff", "a.aifc", "AIFF" },
        { "a.flac", "a.oga", "FLAC" },
        // An ID3v2 tag of 5 bytes, as taggers leave before a FLAC stream.
        { "a.flac", "tagged.mp3", "FLAC", std::string ("ID3\x04\0\0\0\0\0\x05tags!", 15) },
    };
    juce::AudioBuffer<float> audio (2, 4800);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            audio.setSample (ch, i, 0.25f * std::sin (0.03f * static_cast<float> (i * (ch + 1))));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.renamed);
        TempDir tmp;
        ASSERT_TRUE (writeAudio (tmp / c.written, audio, 48000.0, 16));
        juce::MemoryBlock stream;
        ASSERT_TRUE ((tmp / c.written).loadFileAsData (stream));
        juce::MemoryBlock file (c.prefix.data(), c.prefix.size());
        file.append (stream.getData(), stream.getSize());
        ASSERT_TRUE ((tmp / c.renamed).replaceWithData (file.getData(), file.getSize()));

        zor::host::AudioFile read;
        const auto result = zor::host::readAudioFile (tmp / c.renamed, read);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        EXPECT_TRUE (read.formatName.startsWith (c.format)) << read.formatName;
        EXPECT_EQ (read.samples.getNumSamples(), audio.getNumSamples());
    }
}

// Links that agree in channels and rate are read end to end, each as it reads alone.
TEST (AudioFiles, ChainedOggReadsAsItsStreamsOneAfterAnother)
{
    TempDir tmp;
    const auto tone = [] (int frames, float step)
    {
        juce::AudioBuffer<float> audio (2, frames);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < frames; ++i)
                audio.setSample (ch, i, 0.3f * std::sin (step * static_cast<float> (i * (ch + 1))));
        return audio;
    };
    ASSERT_TRUE (writeAudio (tmp / "a.ogg", tone (30000, 0.03f), 44100.0, 16));
    ASSERT_TRUE (writeAudio (tmp / "b.ogg", tone (20000, 0.07f), 44100.0, 16));
    juce::MemoryBlock bytes;
    ASSERT_TRUE ((tmp / "a.ogg").loadFileAsData (bytes));
    juce::MemoryBlock second;
    ASSERT_TRUE ((tmp / "b.ogg").loadFileAsData (second));
    bytes.append (second.getData(), second.getSize());
    ASSERT_TRUE ((tmp / "chain.ogg").replaceWithData (bytes.getData(), bytes.getSize()));

    zor::host::AudioFile chain, a, b;
    ASSERT_TRUE (zor::host::readAudioFile (tmp / "chain.ogg", chain).wasOk());
    ASSERT_TRUE (zor::host::readAudioFile (tmp / "a.ogg", a).wasOk());
    ASSERT_TRUE (zor::host::readAudioFile (tmp / "b.ogg", b).wasOk());
    EXPECT_TRUE (chain.warnings.isEmpty()) << chain.warnings.joinIntoString ("; ");
    ASSERT_EQ (chain.samples.getNumSamples(), a.samples.getNumSamples() + b.samples.getNumSamples());
    ASSERT_EQ (chain.samples.getNumChannels(), 2);
    int differ = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < chain.samples.getNumSamples(); ++i)
        {
            const auto& part = i < a.samples.getNumSamples() ? a : b;
            const auto j = i < a.samples.getNumSamples() ? i : i - a.samples.getNumSamples();
            differ += chain.samples.getSample (ch, i) != part.samples.getSample (ch, j) ? 1 : 0;
        }
    EXPECT_EQ (differ, 0);
}
} // namespace
