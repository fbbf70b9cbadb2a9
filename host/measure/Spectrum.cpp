#include "measure/Spectrum.h"

#include <algorithm>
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

SpectrumMeter::SpectrumMeter (double rate, int channels, int64_t totalFrames, int bands, int maxFrames)
    : sampleRate (rate)
    , numChannels (channels)
    , bandsPerOctave (bands)
    , size (1 << fftOrderFor (rate))
    , total (std::max<int64_t> (0, totalFrames))
    , fft (fftOrderFor (rate))
{
    window.resize (static_cast<size_t> (size));
    for (int n = 0; n < size; ++n)
    {
        const auto w = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * n / size);
        window[static_cast<size_t> (n)] = static_cast<float> (w);
        windowPower += w * w;
    }

    // Window starts: every hop, or evenly spread when there would be too many.
    const auto hop = size / 2;
    const auto available = total >= size ? (total - size) / hop + 1 : (total > 0 ? 1 : 0);
    const auto taken = std::min<int64_t> (available, maxFrames);
    for (int64_t k = 0; k < taken; ++k)
        starts.push_back (available <= maxFrames ? k * hop : k * (total - size) / std::max<int64_t> (1, taken - 1));

    recent.assign (static_cast<size_t> (size) * static_cast<size_t> (std::max (channels, 0)), 0.0f);
    buffer.resize (static_cast<size_t> (2 * size));
    power.assign (static_cast<size_t> (size / 2 + 1), 0.0);
}

void SpectrumMeter::add (const float* const* channels, int frames)
{
    const auto usable = static_cast<int> (std::clamp<int64_t> (total - framesSeen, 0, std::max (frames, 0)));
    int done = 0;
    while (done < usable && nextWindow < starts.size())
    {
        // Up to the end of the next window, which is analysed there.
        const auto count = static_cast<int> (std::min<int64_t> (usable - done, starts[nextWindow] + size - framesSeen));
        keep (channels, done, count);
        done += count;
        framesSeen += count;
        for (; nextWindow < starts.size() && starts[nextWindow] + size == framesSeen; ++nextWindow)
            analyse (starts[nextWindow]);
    }
    // Past the last window nothing more is kept.
    framesSeen += usable - done;
}

void SpectrumMeter::keep (const float* const* channels, int offset, int count)
{
    // Only the last `size` frames can still be read by a window.
    const auto kept = std::min (count, size);
    const auto at = static_cast<int> ((framesSeen + count - kept) % size);
    const auto head = std::min (kept, size - at);
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto* x = channels[ch] + offset + (count - kept);
        auto* r = recent.data() + static_cast<size_t> (ch) * static_cast<size_t> (size);
        std::copy_n (x, head, r + at);
        std::copy_n (x + head, kept - head, r);
    }
}

void SpectrumMeter::analyse (int64_t start)
{
    // A window reaching past the end (on a programme shorter than one) reads silence there.
    const auto valid = static_cast<int> (std::min<int64_t> (size, framesSeen - start));
    const auto at = static_cast<int> (start % size);
    const auto bins = size / 2 + 1;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        const auto* r = recent.data() + static_cast<size_t> (ch) * static_cast<size_t> (size);
        for (int n = 0; n < valid; ++n)
        {
            const auto i = at + n < size ? at + n : at + n - size;
            buffer[static_cast<size_t> (n)] = r[i] * window[static_cast<size_t> (n)];
        }
        fft.performFrequencyOnlyForwardTransform (buffer.data(), true);
        for (int k = 0; k < bins; ++k)
            power[static_cast<size_t> (k)] += static_cast<double> (buffer[static_cast<size_t> (k)])
                * static_cast<double> (buffer[static_cast<size_t> (k)]);
    }
    ++windowsTaken;
}

BandSpectrum SpectrumMeter::finish()
{
    for (; nextWindow < starts.size(); ++nextWindow)
        if (starts[nextWindow] < framesSeen)
            analyse (starts[nextWindow]);

    // Parseval with the window's power: a bin's |X|² over (N Σw²) is its share of
    // the mean square, twice that on one side; a sine's mean square is 1/2.
    const auto bins = size / 2 + 1;
    const auto frameCount = static_cast<double> (windowsTaken * static_cast<size_t> (std::max (numChannels, 1)));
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

BandSpectrum measureBandSpectrum (const juce::AudioBuffer<float>& audio, double sampleRate, int bandsPerOctave,
                                  int maxFrames)
{
    SpectrumMeter meter (sampleRate, audio.getNumChannels(), audio.getNumSamples(), bandsPerOctave, maxFrames);
    meter.add (audio.getArrayOfReadPointers(), audio.getNumSamples());
    return meter.finish();
}
} // namespace zor::host
