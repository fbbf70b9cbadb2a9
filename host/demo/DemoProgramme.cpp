/*
 * Synthesises a stereo demo bar by bar: chords, hats, bass, kick and snare are summed into
 * double-precision left and right buffers. The end is then faded and the whole normalised so its
 * peak is -3 dBFS, before converting to a float buffer. All voices draw from one seeded Noise in a
 * fixed order, so the order of the calls decides the samples, and the output is identical on every
 * run.
 */
#include "demo/DemoProgramme.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <tuple>
#include <vector>

namespace zor::host
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double beatSeconds = 0.5; // 120 bpm
constexpr double barSeconds = 4 * beatSeconds;
// The fixed seed makes every run produce the same noise.
constexpr uint32_t seed = 0x5EC7A;

// mt19937's sequence is fixed by the C++ standard; the library's distributions are not.
class Noise
{
public:
    // mt19937 gives 0 to 2^32-1; dividing by 2^31 and subtracting 1 maps this to [-1, 1), e.g.
    // 2^31 gives 0.
    double next() { return static_cast<double> (rng()) / 2147483648.0 - 1.0; }

private:
    std::mt19937 rng { seed };
};

// Equal temperament around note 69 at 440 Hz; note 57 gives 220 Hz.
double midiHz (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }

struct Bar
{
    int bassNote;
    int chord[3];
};

// Am, F, C, G.
const Bar progression[] = {
    { 33, { 57, 60, 64 } },
    { 29, { 53, 57, 60 } },
    { 36, { 60, 64, 67 } },
    { 31, { 55, 59, 62 } },
};

struct Mix
{
    std::vector<double> left, right;
    double rate;

    // Calls the voice once per frame, in order, with time since t0, so voices may keep state such
    // as phase between calls; the start frame is truncated from t0 * rate.
    void add (double t0, int frames, double panLeft, double panRight, const std::function<double (double)>& voice)
    {
        const auto first = static_cast<int> (t0 * rate);
        // Frames past the buffer's end are dropped without calling the voice, so a hit near the
        // end draws less noise.
        for (int i = 0; i < frames && first + i < static_cast<int> (left.size()); ++i)
        {
            const auto v = voice (i / rate);
            left[static_cast<size_t> (first + i)] += v * panLeft;
            right[static_cast<size_t> (first + i)] += v * panRight;
        }
    }
};

void kick (Mix& mix, double t0, Noise& noise)
{
    double phase = 0.0;
    const auto click = 0.25 * noise.next();
    mix.add (t0, static_cast<int> (0.45 * mix.rate), 1.0, 1.0,
             [&] (double t)
             {
                 // Phase is accumulated because the pitch sweeps from 120 Hz at t=0 toward 45 Hz.
                 phase += 2.0 * pi * (45.0 + 75.0 * std::exp (-t / 0.03)) / mix.rate;
                 // The click is drawn once per hit and dies away within a few milliseconds.
                 return 0.6 * std::sin (phase) * std::exp (-t / 0.18) + click * std::exp (-t / 0.002);
             });
}

void snare (Mix& mix, double t0, Noise& noise)
{
    mix.add (t0, static_cast<int> (0.3 * mix.rate), 0.9, 1.0,
             [&] (double t) {
                 return 0.45 * noise.next() * std::exp (-t / 0.12)
                     + 0.3 * std::sin (2.0 * pi * 180.0 * t) * std::exp (-t / 0.08);
             });
}

// Hats on the eighths, a shaker on the sixteenths.
void hat (Mix& mix, double t0, Noise& noise, double level, double decay, double panLeft, double panRight)
{
    // Each hit's level varies by up to ±25%.
    const auto velocity = level * (1.0 + 0.25 * noise.next());
    double previous = 0.0;
    mix.add (t0, static_cast<int> (4.0 * decay * mix.rate), panLeft, panRight,
             [&] (double t)
             {
                 const auto white = noise.next();
                 const auto bright = white - previous; // a first difference leaves mostly highs
                 previous = white;
                 return velocity * bright * std::exp (-t / decay);
             });
}

void bassNote (Mix& mix, double t0, int note)
{
    const auto f = midiHz (note);
    const auto length = 0.22;
    // The extra 30 ms holds the 10 ms release tail after the 0.22 s note.
    mix.add (t0, static_cast<int> ((length + 0.03) * mix.rate), 1.0, 1.0,
             [=] (double t)
             {
                 double v = 0.0;
                 // Four harmonics at 1/k amplitude give a sawtooth-like tone.
                 for (int k = 1; k <= 4; ++k)
                     v += std::sin (2.0 * pi * f * k * t) / k;
                 const auto attack = std::min (1.0, t / 0.005);
                 const auto release = t < length ? 1.0 : std::exp (-(t - length) / 0.01);
                 return 0.18 * v * attack * (0.7 + 0.3 * std::exp (-t / 0.05)) * release;
             });
}

void chord (Mix& mix, double t0, const int (&notes)[3])
{
    for (const auto note : notes)
        for (const auto& [detune, panLeft, panRight] :
             { std::tuple { 0.999, 1.0, 0.35 }, std::tuple { 1.001, 0.35, 1.0 } })
        {
            const auto f = midiHz (note) * detune;
            // Each chord lasts one bar plus 0.3 s, overlapping the next bar's attack.
            mix.add (t0, static_cast<int> ((barSeconds + 0.3) * mix.rate), panLeft, panRight,
                     [=] (double t)
                     {
                         const auto attack = std::min (1.0, t / 0.3);
                         const auto release = t < barSeconds ? 1.0 : std::exp (-(t - barSeconds) / 0.08);
                         return 0.06 * (std::sin (2.0 * pi * f * t) + 0.3 * std::sin (4.0 * pi * f * t)) * attack
                             * release;
                     });
        }
}
} // namespace

juce::AudioBuffer<float> synthesiseDemo (double seconds, double sampleRate)
{
    // 20 s at 48 kHz gives 960000 frames.
    const auto frames = static_cast<int> (seconds * sampleRate);
    Mix mix { std::vector<double> (static_cast<size_t> (frames)), std::vector<double> (static_cast<size_t> (frames)),
              sampleRate };
    Noise noise;

    // Rounded up, so a partial last bar is still scheduled and Mix::add clips it.
    const auto bars = static_cast<int> (std::ceil (seconds / barSeconds));
    for (int bar = 0; bar < bars; ++bar)
    {
        // Intro of chords and hats, a breakdown in the seventh bar, drums everywhere else.
        const auto drums = bar >= 2 && bar != 6;
        const auto bass = bar >= 2;
        // The four-chord progression repeats every four bars.
        const auto& harmony = progression[bar % 4];
        const auto t0 = bar * barSeconds;

        chord (mix, t0, harmony.chord);
        for (int sixteenth = 0; sixteenth < 16; ++sixteenth)
            hat (mix, t0 + sixteenth * beatSeconds / 4, noise, sixteenth % 2 == 0 ? 0.3 : 0.2, 0.025, 1.0, 0.5);
        for (int eighth = 0; eighth < 8; ++eighth)
        {
            const auto t = t0 + eighth * beatSeconds / 2;
            if (bar != 6)
                hat (mix, t, noise, 0.35, 0.05, 0.6, 1.0);
            if (bass)
                bassNote (mix, t, harmony.bassNote + (eighth == 7 ? 12 : 0));
            // Kick on every beat (eighths 0, 2, 4, 6), snare on the second and fourth (eighths 2
            // and 6).
            if (drums && eighth % 2 == 0)
                kick (mix, t, noise);
            if (drums && eighth % 4 == 2)
                snare (mix, t, noise);
        }
    }

    // The last second fades out; the peak is set to -3 dBFS.
    double peak = 0.0;
    // The fade lasts one second, or a quarter of the length when that is shorter: 20 s gives 48000
    // frames.
    const auto fadeFrames = static_cast<int> (std::min (1.0, seconds / 4) * sampleRate);
    for (int i = 0; i < frames; ++i)
    {
        // A linear ramp from 1 down to 1/fadeFrames on the last frame.
        const auto fade = i >= frames - fadeFrames ? static_cast<double> (frames - i) / fadeFrames : 1.0;
        mix.left[static_cast<size_t> (i)] *= fade;
        mix.right[static_cast<size_t> (i)] *= fade;
        peak = std::max (
            { peak, std::abs (mix.left[static_cast<size_t> (i)]), std::abs (mix.right[static_cast<size_t> (i)]) });
    }

    // 10^(-3/20) is about 0.708, so the peak lands at -3 dBFS; a silent mix gets gain 0 instead of
    // a division by zero.
    const auto gain = peak > 0.0 ? std::pow (10.0, -3.0 / 20.0) / peak : 0.0;
    juce::AudioBuffer<float> buffer (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        buffer.setSample (0, i, static_cast<float> (mix.left[static_cast<size_t> (i)] * gain));
        buffer.setSample (1, i, static_cast<float> (mix.right[static_cast<size_t> (i)] * gain));
    }
    return buffer;
}
} // namespace zor::host
