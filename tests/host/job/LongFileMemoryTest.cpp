#include "support/MeasuredChild.h"
#include "support/RenderSupport.h"

#include <ebur128.h>

namespace
{
using namespace zor::test;

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZOR_SANITIZED 1
#endif
#endif

MeasuredRun makeProgramme (const juce::File& out, double minutes, int rate, int channels, int bits)
{
    return runMeasured ({ ZOR_TEST_MAKE_PROGRAMME, out.getFullPathName().toStdString(), "--minutes",
                          std::to_string (minutes), "--rate", std::to_string (rate), "--channels",
                          std::to_string (channels), "--bits", std::to_string (bits) });
}

// Loudness range by libebur128 (EBU Tech 3342), in LU.
double loudnessRange (const juce::AudioBuffer<float>& audio, double rate)
{
    const auto channels = audio.getNumChannels();
    auto* st = ebur128_init (static_cast<unsigned> (channels), static_cast<unsigned long> (rate), EBUR128_MODE_LRA);
    std::vector<float> frames (static_cast<size_t> (audio.getNumSamples() * channels));
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int ch = 0; ch < channels; ++ch)
            frames[static_cast<size_t> (i * channels + ch)] = audio.getSample (ch, i);
    ebur128_add_frames_float (st, frames.data(), static_cast<size_t> (audio.getNumSamples()));
    double range = 0.0;
    ebur128_loudness_range (st, &range);
    ebur128_destroy (&st);
    return range;
}

// The generator writes what it is asked for in each format veska reads, to the
// frame, and its sections change level over time.
TEST (LongFiles, ProgrammeHasTheLengthRateChannelsAndLevelsAsked)
{
    struct Case
    {
        const char* name;
        int rate, channels, bits;
    };
    const Case cases[] = {
        { "mono.wav", 8000, 1, 16 },
        { "stereo.flac", 16000, 2, 24 },
        { "stereo.ogg", 8000, 2, 16 },
        { "three.aiff", 16000, 3, 24 },
    };
    constexpr double minutes = 4.5; // several sections, and a last loop cut short
    TempDir tmp;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = tmp / c.name;
        const auto made = makeProgramme (file, minutes, c.rate, c.channels, c.bits);
        ASSERT_EQ (made.exitCode, 0) << made.output;
        std::unique_ptr<juce::AudioFormatReader> reader (formats().createReaderFor (file));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->sampleRate, c.rate);
        EXPECT_EQ (reader->numChannels, static_cast<unsigned> (c.channels));
        EXPECT_EQ (reader->lengthInSamples, static_cast<int64_t> (minutes * 60.0 * c.rate));
        if (! file.hasFileExtension ("ogg"))
        {
            EXPECT_EQ (reader->bitsPerSample, static_cast<unsigned> (c.bits));
        }
        const auto audio = readAudio (file);
        const auto range = loudnessRange (audio.samples, audio.rate);
        EXPECT_GT (range, 6.0) << "sections drawn from 16 dB of levels";
        EXPECT_LT (audio.samples.getMagnitude (0, audio.samples.getNumSamples()), 1.0f) << "no section clips";
    }
}

// A render's memory must not grow with the file's length: a 60-minute file may
// cost no more than a small allowance over a 10-minute one, where two float
// copies of the 50 minutes between them would take 183 MB. The generator is
// held to the same. Low rate and mono, so that the renders take seconds.
TEST (LongFiles, PeakMemoryDoesNotGrowWithTheLength)
{
#ifdef ZOR_SANITIZED
    GTEST_SKIP() << "a sanitizer's shadow memory says nothing about the render's, and takes minutes here";
#endif
    constexpr int rate = 8000;
    constexpr double allowanceMb = 16.0;
    const int minutes[] = { 10, 60 };
    TempDir tmp;
    double made[2] {}, rendered[2] {};
    for (int i = 0; i < 2; ++i)
    {
        const auto in = tmp / ("long" + juce::String (minutes[i]) + ".wav");
        const auto make = makeProgramme (in, minutes[i], rate, 1, 16);
        ASSERT_EQ (make.exitCode, 0) << make.output;
        const auto render = runMeasured ({ ZOR_TEST_VESKA, "render", in.getFullPathName().toStdString(),
                                           (tmp / "out.wav").getFullPathName().toStdString(), "--force", "--json" });
        ASSERT_EQ (render.exitCode, 0) << render.output;
        made[i] = make.peakMb;
        rendered[i] = render.peakMb;
    }
    // A child's peak reads at least this process's size: above it, the child's own.
    const auto floorMb = residentMb();
    std::cout << "peak MB at 10 and 60 minutes: veska render " << rendered[0] << " and " << rendered[1]
              << ", zor_make_programme " << made[0] << " and " << made[1] << " (this process " << floorMb << ")\n";
    EXPECT_GT (rendered[0], floorMb + 2.0) << "the render's peak would be this process's";
    EXPECT_LE (rendered[1] - rendered[0], allowanceMb) << "veska render grows with the file's length";
    EXPECT_LE (made[1] - made[0], allowanceMb) << "zor_make_programme grows with the file's length";
}
} // namespace
