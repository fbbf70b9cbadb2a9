#include "support/MeasuredChild.h"
#include "support/RenderSupport.h"

#include <ebur128.h>

namespace
{
using namespace zor::test;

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
} // namespace
