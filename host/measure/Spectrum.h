#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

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
// lies wholly below the Nyquist frequency. Hann windows of about 0.34 s, half overlapped (a long
// programme is sampled evenly, at most maxFrames windows).
BandSpectrum measureBandSpectrum (const juce::AudioBuffer<float>& audio, double sampleRate, int bandsPerOctave = 6,
                                  int maxFrames = 2000);
} // namespace zor::host
