#include "measure/Spectrum.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;

// The band whose centre lies nearest `hz`, on the log axis.
size_t bandOf (const zor::host::BandSpectrum& s, double hz)
{
    size_t best = 0;
    for (size_t i = 0; i < s.centreHz.size(); ++i)
        if (std::abs (std::log (s.centreHz[i] / hz)) < std::abs (std::log (s.centreHz[best] / hz)))
            best = i;
    return best;
}

// A sine reads its level in its own band and nothing two octaves away, at any
// rate and channel count, whatever the programme's length.
TEST (Spectrum, SineReadsItsLevelInItsBand)
{
    struct Case
    {
        double fs, hz;
        float amplitude;
        int channels;
        double seconds, toleranceDb;
    };
    const Case cases[] = {
        { 48000.0, 1000.0, 1.0f, 2, 4.0, 0.2 }, { 48000.0, 5039.7, 0.25f, 1, 2.0, 0.2 },
        { 44100.0, 440.0, 0.5f, 2, 60.0, 0.2 }, { 96000.0, 12699.2, 0.1f, 2, 3.0, 0.2 },
        { 48000.0, 99.21, 0.5f, 1, 5.0, 1.0 }, // a band only four bins wide
    };
    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> audio (c.channels, static_cast<int> (c.seconds * c.fs));
        for (int ch = 0; ch < c.channels; ++ch)
            for (int n = 0; n < audio.getNumSamples(); ++n)
                audio.setSample (ch, n, c.amplitude * static_cast<float> (std::sin (2.0 * pi * c.hz * n / c.fs + ch)));
        const auto s = zor::host::measureBandSpectrum (audio, c.fs);
        const auto label = std::to_string (c.hz) + " Hz at " + std::to_string (c.fs);

        EXPECT_NEAR (s.centreHz.front(), 19.69, 0.01) << label;
        EXPECT_LE (s.centreHz.back(), std::min (20200.0, c.fs / 2)) << label;
        const auto band = bandOf (s, c.hz);
        EXPECT_NEAR (s.levelDb[band], 20.0 * std::log10 (c.amplitude), c.toleranceDb) << label;
        for (const auto far : { c.hz / 4.0, c.hz * 4.0 })
        {
            if (far < 25.0 || far > 0.4 * c.fs || far > 19000.0)
                continue;
            EXPECT_LT (s.levelDb[bandOf (s, far)], s.levelDb[band] - 60.0) << label << ", at " << far << " Hz";
        }
    }
}
} // namespace
