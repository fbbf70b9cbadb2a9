#include "measure/Spectrum.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <limits>

namespace zor::host
{
namespace
{
// 16384 points at 48 kHz: 2.9 Hz per bin, so that even the bands near 20 Hz
// (2.3 Hz wide at a sixth of an octave) lie within a bin or two.
int fftOrderFor (double sampleRate) { return sampleRate > 70000.0 ? 15 : sampleRate > 35000.0 ? 14 : 13; }
} // namespace

BandSpectrum measureBandSpectrum (const juce::AudioBuffer<float>& audio, double sampleRate, int bandsPerOctave,
                                  int maxFrames)
{
    const auto order = fftOrderFor (sampleRate);
    const auto size = 1 << order;
    const auto bins = size / 2 + 1;
    const auto hop = size / 2;
    const auto frames = audio.getNumSamples();
    const auto channels = audio.getNumChannels();

    std::vector<float> window (static_cast<size_t> (size));
    double windowPower = 0.0;
    for (int n = 0; n < size; ++n)
    {
        const auto w = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * n / size);
        window[static_cast<size_t> (n)] = static_cast<float> (w);
        windowPower += w * w;
    }

    // Window starts: every hop, or evenly spread when there would be too many.
    std::vector<int> starts;
    const auto available = frames >= size ? (frames - size) / hop + 1 : (frames > 0 ? 1 : 0);
    const auto taken = std::min (available, maxFrames);
    for (int k = 0; k < taken; ++k)
        starts.push_back (available <= maxFrames ? k * hop
                                                 : static_cast<int> (static_cast<int64_t> (k) * (frames - size)
                                                                     / std::max (1, taken - 1)));

    juce::dsp::FFT fft (order);
    std::vector<float> buffer (static_cast<size_t> (2 * size));
    std::vector<double> power (static_cast<size_t> (bins), 0.0);
    for (const auto start : starts)
        for (int ch = 0; ch < channels; ++ch)
        {
            std::fill (buffer.begin(), buffer.end(), 0.0f);
            const auto* x = audio.getReadPointer (ch);
            for (int n = 0; n < size && start + n < frames; ++n)
                buffer[static_cast<size_t> (n)] = x[start + n] * window[static_cast<size_t> (n)];
            fft.performFrequencyOnlyForwardTransform (buffer.data(), true);
            for (int k = 0; k < bins; ++k)
                power[static_cast<size_t> (k)] += static_cast<double> (buffer[static_cast<size_t> (k)])
                    * static_cast<double> (buffer[static_cast<size_t> (k)]);
        }

    // Parseval with the window's power: a bin's |X|² over (N Σw²) is its share of
    // the mean square, twice that on one side; a sine's mean square is 1/2.
    const auto frameCount = static_cast<double> (starts.size() * static_cast<size_t> (std::max (channels, 1)));
    const auto scale = frameCount > 0.0 ? 2.0 * 2.0 / (size * windowPower * frameCount) : 0.0;
    const auto binHz = sampleRate / size;

    BandSpectrum spectrum;
    const auto half = std::pow (2.0, 0.5 / bandsPerOctave);
    for (int k = -10 * bandsPerOctave; k <= 5 * bandsPerOctave; ++k)
    {
        // Nominal 20 Hz and 20 kHz are 19.7 Hz and 20.16 kHz at a sixth of an octave.
        const auto centre = 1000.0 * std::pow (2.0, static_cast<double> (k) / bandsPerOctave);
        if (centre < 19.5)
            continue;
        if (centre > 20200.0 || centre * half > 0.5 * sampleRate)
            break;
        // Every bin whose centre lies in the band; a band narrower than a bin takes the bin it lies in.
        auto lo = static_cast<int> (std::ceil (centre / half / binHz));
        auto hi = static_cast<int> (std::floor (centre * half / binHz));
        if (hi < lo)
            lo = hi = static_cast<int> (std::lround (centre / binHz));
        double sum = 0.0;
        for (int b = std::max (lo, 1); b <= std::min (hi, bins - 1); ++b)
            sum += power[static_cast<size_t> (b)];
        spectrum.centreHz.push_back (centre);
        spectrum.levelDb.push_back (sum * scale > 0.0 ? 10.0 * std::log10 (sum * scale)
                                                      : -std::numeric_limits<double>::infinity());
    }
    return spectrum;
}
} // namespace zor::host
