#include "support/Programmes.h"
#include "support/RenderSupport.h"

#include <sys/resource.h>
#include <unistd.h>

namespace
{
using namespace zor::test;

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZOR_SANITIZED 1
#endif
#endif

// A long file costs about two float copies of itself however many passes the
// render takes: IN, and the render the passes share. The child's peak resident
// memory says so; a 3-hour 96 kHz stereo file (8.3 GB a copy) then fits in 24 GB.
TEST (RenderMemory, PeakIsAboutTwoFloatCopiesOfTheFile)
{
#ifdef ZOR_SANITIZED
    GTEST_SKIP() << "a sanitizer's shadow memory says nothing about the render's";
#endif
    constexpr double fs = 48000.0;
    constexpr int minutes = 10;
    TempDir tmp;
    const auto in = tmp / "long.wav";
    {
        // Written a minute at a time, so this process stays small.
        auto* format = formats().findFormatForFileExtension ("wav");
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format->createWriterFor (new juce::FileOutputStream (in), fs, 2, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        const auto minute = programme (Character::dense, 60.0, fs, -14.0);
        for (int m = 0; m < minutes; ++m)
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (minute, 0, minute.getNumSamples()));
    }

    int exitCode = -1;
    const auto report =
        veskaJson ({ "render", in.getFullPathName(), (tmp / "out.wav").getFullPathName(), "--target", "-9" }, exitCode);
    ASSERT_EQ (exitCode, 0);
    rusage usage {};
    ASSERT_EQ (::getrusage (RUSAGE_CHILDREN, &usage), 0);

    const auto peakMb = static_cast<double> (usage.ru_maxrss) / 1024.0;
    const auto copyMb = minutes * 60.0 * fs * 2 * sizeof (float) / (1024.0 * 1024.0);
    const auto passes = static_cast<int> (report["master"]["passes"]);
    std::cout << "peak " << juce::String (peakMb, 0) << " MB for " << minutes << " minutes ("
              << juce::String (copyMb, 0) << " MB a float copy), " << passes << " passes\n";
    EXPECT_GT (passes, 1) << "one pass would not show that passes add no copies";
    EXPECT_LT (peakMb, 2.0 * copyMb + 100.0) << "the libraries and the program take under 100 MB of their own";
}
// A file that does not fit in the memory fails alone, with its reason, and the
// batch's other files still render. Two hours of 44.1 kHz stereo declared in a
// header over a hole (no disk used) want 2.5 GB of floats, under a 1 GB limit
// that the program itself and a short file fit in with room to spare.
TEST (RenderMemory, AFileTooBigForTheMemoryFailsAloneWithTwo)
{
#ifdef ZOR_SANITIZED
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit under the limit";
#endif
    TempDir tmp;
    constexpr int64_t frames = 2LL * 3600 * 44100;
    const auto big = tmp / "big.wav";
    {
        juce::MemoryOutputStream header;
        header.write ("RIFF", 4);
        header.writeInt (static_cast<int> (36 + frames * 4));
        header.write ("WAVEfmt ", 8);
        header.writeInt (16);
        for (const auto field : { 1, 2 })
            header.writeShort (static_cast<short> (field));
        header.writeInt (44100);
        header.writeInt (44100 * 4);
        header.writeShort (4);
        header.writeShort (16);
        header.write ("data", 4);
        header.writeInt (static_cast<int> (frames * 4));
        ASSERT_TRUE (big.replaceWithData (header.getData(), header.getDataSize()));
        ASSERT_EQ (::truncate (big.getFullPathName().toRawUTF8(), static_cast<off_t> (44 + frames * 4)), 0);
    }
    juce::AudioBuffer<float> audio (2, 48000);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            audio.setSample (ch, i, 0.25f * std::sin (0.05f * static_cast<float> (i * (ch + 1))));
    ASSERT_TRUE (writeAudio (tmp / "small.wav", audio, 48000.0, 16));
    const auto out = tmp / "out";
    ASSERT_TRUE (out.createDirectory().wasOk());

    juce::ChildProcess process;
    ASSERT_TRUE (process.start (juce::StringArray { "/bin/sh", "-c", "ulimit -v 1000000; exec \"$0\" \"$@\"",
                                                    ZOR_TEST_VESKA, "render", "--out-dir", out.getFullPathName(),
                                                    big.getFullPathName(), (tmp / "small.wav").getFullPathName() },
                                juce::ChildProcess::wantStdErr));
    const auto output = process.readAllProcessOutput();
    ASSERT_TRUE (process.waitForProcessToFinish (120000));
    EXPECT_EQ (process.getExitCode(), 2u) << output;
    const auto line = big.getFullPathName() + ": not enough memory to hold its 317520000 frames\n";
    EXPECT_TRUE (output.contains (line)) << output;
    juce::StringArray written;
    for (const auto& f : out.findChildFiles (juce::File::findFiles, false, "*"))
        written.add (f.getFileName());
    EXPECT_EQ (written, juce::StringArray { "small.wav" }) << output;
}
} // namespace
