#include "host/render/Programmes.h"
#include "host/render/RenderSupport.h"

#include <sys/resource.h>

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
} // namespace
