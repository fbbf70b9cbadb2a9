#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <ebur128.h>

#include <cmath>
#include <cstdint>
#include <random>

// Generated programmes that behave like kinds of released music under a
// mastering chain: they differ in crest factor, density and brightness.
namespace zor::test
{
enum class Character
{
    dense, // a loud, saturated mix: little between its average and its peaks
    percussive, // drums with room between the hits: peaks far above the average
    sustained, // pads and a held bass: smooth, middling crest factor
    bright // hiss and hats that reach up to the top of the band
};

inline const char* nameOf (Character c)
{
    switch (c)
    {
        case Character::dense:
            return "dense";
        case Character::percussive:
            return "percussive";
        case Character::sustained:
            return "sustained";
        case Character::bright:
            return "bright";
    }
    return "";
}

// Integrated loudness by libebur128, for setting and checking levels.
inline double integratedLufs (const juce::AudioBuffer<float>& audio, double rate)
{
    const auto channels = audio.getNumChannels();
    auto* st = ebur128_init (static_cast<unsigned> (channels), static_cast<unsigned long> (rate), EBUR128_MODE_I);
    std::vector<float> frames (static_cast<size_t> (audio.getNumSamples() * channels));
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int ch = 0; ch < channels; ++ch)
            frames[static_cast<size_t> (i * channels + ch)] = audio.getSample (ch, i);
    ebur128_add_frames_float (st, frames.data(), static_cast<size_t> (audio.getNumSamples()));
    double lufs = 0.0;
    ebur128_loudness_global (st, &lufs);
    ebur128_destroy (&st);
    return lufs;
}

// True peak by libebur128 (4x below 96 kHz), in dBTP, with the interpolator flushed.
inline double truePeakDbtp (const juce::AudioBuffer<float>& audio, double rate)
{
    const auto channels = audio.getNumChannels();
    auto* st =
        ebur128_init (static_cast<unsigned> (channels), static_cast<unsigned long> (rate), EBUR128_MODE_TRUE_PEAK);
    std::vector<float> frames (static_cast<size_t> ((audio.getNumSamples() + 64) * channels));
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int ch = 0; ch < channels; ++ch)
            frames[static_cast<size_t> (i * channels + ch)] = audio.getSample (ch, i);
    ebur128_add_frames_float (st, frames.data(), static_cast<size_t> (audio.getNumSamples() + 64));
    double peak = 0.0;
    for (int ch = 0; ch < channels; ++ch)
    {
        double p = 0.0;
        ebur128_true_peak (st, static_cast<unsigned> (ch), &p);
        peak = std::max (peak, p);
    }
    ebur128_destroy (&st);
    return 20.0 * std::log10 (peak);
}

// Stereo, `seconds` long, scaled to `lufs` integrated; the same samples on every run.
inline juce::AudioBuffer<float> programme (Character character, double seconds, double rate, double lufs)
{
    constexpr double pi = 3.14159265358979323846;
    const auto frames = static_cast<int> (seconds * rate);
    juce::AudioBuffer<float> audio (2, frames);
    std::mt19937 rng (0xC0FFEEu + static_cast<unsigned> (character));
    const auto white = [&rng] { return static_cast<double> (rng()) / 2147483648.0 - 1.0; };

    double lowL = 0.0, lowR = 0.0, previousL = 0.0, previousR = 0.0;
    double kickPhase = 0.0;
    for (int i = 0; i < frames; ++i)
    {
        const auto t = i / rate;
        const auto beat = std::fmod (t, 0.5); // 120 bpm
        const auto onset = std::min (1.0, beat / 0.001); // hits rise over a millisecond, as struck drums do
        const auto bar = static_cast<int> (t / 2.0);
        const auto nL = white(), nR = white();
        double l = 0.0, r = 0.0;
        switch (character)
        {
            case Character::dense:
            {
                // Pinkish noise, a sawtooth-like bass and a steady kick, driven into a soft clip.
                lowL += 0.02 * (nL - lowL);
                lowR += 0.02 * (nR - lowR);
                const auto f = bar % 2 == 0 ? 55.0 : 73.4;
                double bass = 0.0;
                for (int k = 1; k <= 6; ++k)
                    bass += std::sin (2.0 * pi * f * k * t) / k;
                kickPhase += 2.0 * pi * (50.0 + 80.0 * std::exp (-beat / 0.02)) / rate;
                const auto kick = onset * std::sin (kickPhase) * std::exp (-beat / 0.12);
                const auto mid = 0.4 * std::sin (2.0 * pi * 220.0 * t) + 0.3 * std::sin (2.0 * pi * 330.0 * t + 1.0);
                l = std::tanh (1.2 * (0.35 * bass + 0.5 * kick + 0.9 * lowL + 0.25 * nL + 0.2 * mid));
                r = std::tanh (1.2 * (0.35 * bass + 0.5 * kick + 0.9 * lowR + 0.25 * nR + 0.2 * mid));
                break;
            }
            case Character::percussive:
            {
                // Kick on the beat, snare on two and four, ticks on the eighths and a
                // quiet bass between: most of the energy comes in short hits.
                kickPhase += 2.0 * pi * (45.0 + 90.0 * std::exp (-beat / 0.015)) / rate;
                const auto kick = 0.45 * onset * std::sin (kickPhase) * std::exp (-beat / 0.09);
                const auto onSnare = static_cast<int> (t / 0.5) % 2 == 1;
                const auto snare = onSnare ? 0.3 * onset * std::exp (-beat / 0.05) : 0.0;
                const auto tick = 0.15 * std::exp (-std::fmod (t, 0.25) / 0.01);
                const auto bass = 0.25 * std::sin (2.0 * pi * (bar % 2 == 0 ? 55.0 : 65.4) * t);
                lowL += 0.1 * (nL - lowL);
                lowR += 0.1 * (nR - lowR);
                l = kick + bass + (2.0 * snare + tick) * lowL + 0.002 * nL;
                r = kick + bass + (2.0 * snare + tick) * lowR + 0.002 * nR;
                break;
            }
            case Character::sustained:
            {
                // A held chord with slow swells and a bass that changes every bar.
                const auto swell = 0.6 + 0.4 * std::sin (2.0 * pi * 0.25 * t);
                const double notes[] = { 220.0, 277.2, 329.6, 440.0 };
                double pad = 0.0;
                for (int k = 0; k < 4; ++k)
                    pad += std::sin (2.0 * pi * notes[k] * (1.0 + 0.002 * std::sin (2.0 * pi * 5.0 * t)) * t + k);
                const auto bass = std::sin (2.0 * pi * (bar % 2 == 0 ? 55.0 : 61.7) * t);
                l = swell * 0.2 * pad + 0.5 * bass + 0.01 * nL;
                r = swell * 0.2 * pad + 0.5 * bass + 0.01 * nR;
                break;
            }
            case Character::bright:
            {
                // Hiss whose energy rises to the top of the band, hats on the sixteenths.
                const auto hat = std::exp (-std::fmod (t, 0.125) / 0.02);
                l = 0.3 * std::sin (2.0 * pi * 110.0 * t) + (nL - previousL) * (0.15 + 0.5 * hat);
                r = 0.3 * std::sin (2.0 * pi * 110.0 * t) + (nR - previousR) * (0.15 + 0.5 * hat);
                previousL = nL;
                previousR = nR;
                break;
            }
        }
        // Faded in and out, as released tracks are.
        const auto fade = std::min ({ 1.0, t / 0.02, (seconds - t) / 1.0 });
        audio.setSample (0, i, static_cast<float> (l * fade));
        audio.setSample (1, i, static_cast<float> (r * fade));
    }
    audio.applyGain (static_cast<float> (std::pow (10.0, (lufs - integratedLufs (audio, rate)) / 20.0)));
    return audio;
}

// Peak over RMS of the whole programme, in dB.
inline double crestFactorDb (const juce::AudioBuffer<float>& audio)
{
    double sum = 0.0, peak = 0.0;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const double x = audio.getSample (ch, i);
            sum += x * x;
            peak = std::max (peak, std::abs (x));
        }
    return 20.0 * std::log10 (peak / std::sqrt (sum / (audio.getNumSamples() * audio.getNumChannels())));
}
} // namespace zor::test
