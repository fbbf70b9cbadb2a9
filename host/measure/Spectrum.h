#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <cstdint>
#include <vector>

// The long-term average spectrum of a programme in fractional-octave bands,
// for pictures: where the energy lies, and what a tilt or a gain did to it.
namespace zor::host
{
struct BandSpectrum
{
    std::vector<double> centreHz;
    // Each band's mean power, averaged over the channels, in dB relative to a
    // full-scale sine: a sine of amplitude 1 reads 0 dB in its band. -infinity
    // for a band with nothing in it.
    std::vector<double> levelDb;
};

// Bands of 1/bandsPerOctave octave centred on 1 kHz · 2^(k / bandsPerOctave),
// from the nominal 20 Hz band to the nominal 20 kHz one, or to the last that
// lies wholly below the Nyquist frequency. Hann windows of about 0.34 s, half
// overlapped (a long programme is sampled evenly, at most maxFrames windows),
// fed in chunks; any chunking gives the same bits.
class SpectrumMeter
{
public:
    // The windows are placed over totalFrames, the frames that will be added:
    // later ones are ignored, and windows that would start past a shorter end are not taken.
    SpectrumMeter (double sampleRate, int channels, int64_t totalFrames, int bandsPerOctave = 6, int maxFrames = 2000);

    // The next `frames` of each of the channels, after all frames before them.
    void add (const float* const* channels, int frames);
    BandSpectrum finish();

private:
    void keep (const float* const* channels, int offset, int count);
    void analyse (int64_t start);

    double sampleRate;
    int numChannels;
    int bandsPerOctave;
    int size;
    int64_t total;
    std::vector<float> window;
    double windowPower = 0.0;
    std::vector<int64_t> starts;
    size_t nextWindow = 0, windowsTaken = 0;
    int64_t framesSeen = 0;

    // Per channel, the last `size` frames, each at its frame number modulo size.
    std::vector<float> recent;
    juce::dsp::FFT fft;
    std::vector<float> buffer;
    std::vector<double> power;
};

// The same over a whole buffer.
BandSpectrum measureBandSpectrum (const juce::AudioBuffer<float>& audio, double sampleRate, int bandsPerOctave = 6,
                                  int maxFrames = 2000);
} // namespace zor::host
