/*
 * Tests three file paths of the render: writeFileAtomically, which writes beside the target and
 * renames onto it; PendingOutput, which deletes its file when it goes out of scope uncommitted;
 * and readAudioFile on chained Ogg streams. Each test works in its own TempDir and uses contents
 * to check that the folder holds exactly the expected files afterwards, so a leftover temporary
 * file fails the test just as a wrong result does.
 */
#include "render/AudioFiles.h"
#include "host/render/RenderSupport.h"

namespace
{
using namespace zor::test;

// Reads the literal's bytes as UTF-8, so non-ASCII names arrive as the characters their bytes
// encode rather than under the compiler's default narrow-character meaning.
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

// OUT, the saved state and the presets reach their names only through commit():
// a hidden file beside the target, renamed onto it, which must hand the system
// both paths whole whatever they are made of, and leave nothing else behind.
TEST (AudioFiles, CommitPutsTheFileUnderItsNameAndNothingBeside)
{
    struct Case
    {
        juce::String name;
        // existing creates the target before the write, overwrite is passed to the write, and
        // lands is whether the new bytes are expected to end up under the name.
        bool existing, overwrite, lands;
    };
    // The literal is split in two because a hex escape takes every hex digit that follows, so the
    // next letter would otherwise be read as part of the last escape.
    const auto accented = utf8 ("Mastered \xe2\x80\x93 Gr\xc3\xb6\xc3\x9f"
                                "e \xe9\x9f\xb3.wav");
    // The long name repeats a ten-character phrase twenty times plus the extension; the last case
    // has a file already there and no overwrite, so the write must fail.
    const Case cases[] = {
        { "out.wav", false, false, true },
        { accented, false, false, true },
        { juce::String::repeatedString ("long name ", 20) + ".wav", false, false, true },
        { accented, true, true, true },
        { accented, true, false, false }, // appeared meanwhile: left as it is
    };
    juce::MemoryBlock bytes;
    // Appends 5000 single bytes, each the first byte of i in memory, giving content that differs
    // from the previous file's text.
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

        // Returns a juce::Result; on failure its message is printed with the expectation to show
        // why.
        const auto result = zor::host::writeFileAtomically (target, bytes, c.overwrite);
        EXPECT_EQ (result.wasOk(), c.lands) << result.getErrorMessage();
        if (! c.lands)
        {
            EXPECT_TRUE (result.getErrorMessage().contains ("appeared while rendering")) << result.getErrorMessage();
        }

        juce::MemoryBlock written;
        ASSERT_TRUE (target.loadFileAsData (written));
        // On success the target holds the new bytes; on refusal it still holds its earlier text
        // untouched.
        EXPECT_TRUE (c.lands ? written == bytes : written.toString() == "the previous file");
        const auto files = contents (tmp.dir);
        // Exactly one file under the expected name proves the temporary beside it was renamed or
        // removed, never left behind.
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
        // The inner scope ends PendingOutput's life without any commit, which must delete the file
        // it wrote.
        zor::host::PendingOutput pending (tmp
                                          / utf8 ("\xc3\xbc"
                                                  "ber.flac"));
        // Writes 4800 frames of silence, a tenth of a second at 48 kHz, as 24-bit FLAC.
        ASSERT_TRUE (pending.write (audio, 48000.0, 24).wasOk());
        EXPECT_TRUE (pending.file().existsAsFile());
        EXPECT_EQ (contents (tmp.dir).size(), 1u);
    }
    // Checked after the scope closes, once the destructor has run.
    EXPECT_TRUE (contents (tmp.dir).empty());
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
    // Both links share two channels, 44.1 kHz and 16 bits, which the test's heading requires for
    // them to be read end to end.
    ASSERT_TRUE (writeAudio (tmp / "a.ogg", tone (30000, 0.03f), 44100.0, 16));
    ASSERT_TRUE (writeAudio (tmp / "b.ogg", tone (20000, 0.07f), 44100.0, 16));
    juce::MemoryBlock bytes;
    ASSERT_TRUE ((tmp / "a.ogg").loadFileAsData (bytes));
    juce::MemoryBlock second;
    ASSERT_TRUE ((tmp / "b.ogg").loadFileAsData (second));
    // Appending one Ogg file's raw bytes to the other's forms a chained stream with two links.
    bytes.append (second.getData(), second.getSize());
    ASSERT_TRUE ((tmp / "chain.ogg").replaceWithData (bytes.getData(), bytes.getSize()));

    zor::host::AudioFile chain, a, b;
    ASSERT_TRUE (zor::host::readAudioFile (tmp / "chain.ogg", chain).wasOk());
    ASSERT_TRUE (zor::host::readAudioFile (tmp / "a.ogg", a).wasOk());
    ASSERT_TRUE (zor::host::readAudioFile (tmp / "b.ogg", b).wasOk());
    // Links that agree in format must read with no warnings.
    EXPECT_TRUE (chain.warnings.isEmpty()) << chain.warnings.joinIntoString ("; ");
    ASSERT_EQ (chain.samples.getNumSamples(), a.samples.getNumSamples() + b.samples.getNumSamples());
    ASSERT_EQ (chain.samples.getNumChannels(), 2);
    int differ = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < chain.samples.getNumSamples(); ++i)
        {
            // Frames before a's length come from a, the rest from b at an offset: chain frame
            // 30005 is compared with b's frame 5.
            const auto& part = i < a.samples.getNumSamples() ? a : b;
            const auto j = i < a.samples.getNumSamples() ? i : i - a.samples.getNumSamples();
            differ += chain.samples.getSample (ch, i) != part.samples.getSample (ch, j) ? 1 : 0;
        }
    // Exact equality, not a tolerance: each link must decode as it does on its own.
    EXPECT_EQ (differ, 0);
}
} // namespace
