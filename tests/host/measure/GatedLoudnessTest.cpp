/*
 * Checks GatedLoudness against libebur128 on synthetic planar audio: pure sines, tones that step
 * between levels, seeded noise, and a music-like mix of chords, kick and hi-hat. ebur128Figures
 * feeds libebur128 one 100 ms step at a time and reads each step's loudness. ourFigures feeds the
 * meter either in one call or in the odd piece sizes, and the two results must agree bit for bit
 * before either is compared with libebur128 within toleranceLu. Further tests check that
 * constructor refusals match ebur128_init, and cover reset, step storage growing past its
 * reservation, NaN samples, energy-to-LUFS conversion and gating step energies apart from a meter.
 */
#include "measure/GatedLoudness.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using zor::host::GatedLoudness;

constexpr double pi = 3.14159265358979323846;
// Largest gap in LU allowed between our integrated, range and step figures and libebur128's;
// expectClose also records the largest gap it sees.
constexpr double toleranceLu = 1.0e-6;
// Both meters report this when no block passes the gates, and toLufs gives it for zero energy, as
// the conversions below check.
constexpr auto minusInfinity = -std::numeric_limits<double>::infinity();
// Steps this far down are the filters ringing into the FTZ floor: where each
// side's last bits reach zero first is not a loudness.
constexpr double floorLufs = -200.0;
// The three figures ebur128Figures reads; the refusal test asks for integrated mode only.
constexpr int modes = EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK;

using Planar = std::vector<std::vector<float>>;

struct Ebur128Deleter
{
    // ebur128_destroy takes a pointer to the state pointer, so the deleter passes the address of
    // its own copy.
    void operator() (ebur128_state* st) const noexcept { ebur128_destroy (&st); }
};
using Ebur128 = std::unique_ptr<ebur128_state, Ebur128Deleter>;

// Uses channel 0's length: every generator here makes channels of equal length, and there must be
// at least one channel.
int framesOf (const Planar& audio) { return static_cast<int> (audio[0].size()); }
int channelsOf (const Planar& audio) { return static_cast<int> (audio.size()); }

// Amplitude ratio for a level in dB: -23 dB gives about 0.0708.
double dbToGain (double db) { return std::pow (10.0, db / 20.0); }

// A 1 kHz sine on one channel reads 3.01 dB under its peak level.
double sineAmplitudeFor (double lufsOnOneChannel) { return dbToGain (lufsOnOneChannel + 3.01); }

Planar silence (double fs, int channels, double seconds)
{
    // The frame count is seconds * fs rounded to nearest, so 0.35 s at 48 kHz is 16800 frames; the
    // other generators start from this and overwrite it.
    return Planar (static_cast<size_t> (channels),
                   std::vector<float> (static_cast<size_t> (std::lround (seconds * fs))));
}

// Channel ch holds a sine at freqs[ch % size] with amplitude amps[ch % size].
Planar sines (double fs, int channels, double seconds, std::vector<double> freqs, std::vector<double> amps)
{
    auto audio = silence (fs, channels, seconds);
    for (int ch = 0; ch < channels; ++ch)
    {
        // Frequencies and amplitudes cycle over the channels, so a single entry applies to all,
        // and two entries alternate left and right.
        const auto f = freqs[static_cast<size_t> (ch) % freqs.size()];
        const auto a = amps[static_cast<size_t> (ch) % amps.size()];
        // Each channel index adds 0.3 rad of phase, so that no two channels are identical.
        for (int i = 0; i < framesOf (audio); ++i)
            audio[static_cast<size_t> (ch)][static_cast<size_t> (i)] =
                static_cast<float> (a * std::sin (2.0 * pi * f * i / fs + 0.3 * ch));
    }
    return audio;
}

// A 1 kHz sine on every channel whose loudness steps between levels[] every sectionSeconds.
Planar steppedTone (double fs, int channels, double seconds, std::vector<double> levels, double sectionSeconds)
{
    auto audio = silence (fs, channels, seconds);
    // Spreads the level evenly over the channels: with two channels each sine sits 3.01 dB under
    // the target, and their energies sum to the level asked for.
    const auto perChannel = 10.0 * std::log10 (static_cast<double> (channels));
    for (int i = 0; i < framesOf (audio); ++i)
    {
        // Section index from time: with sectionSeconds 2.5, frame 3 s in falls in section 1; the
        // levels repeat once all of them are used.
        const auto section = static_cast<size_t> (i / fs / sectionSeconds) % levels.size();
        // With one channel at -23 LUFS the amplitude is 10^(-19.99 / 20), about 0.1.
        const auto v = sineAmplitudeFor (levels[section] - perChannel) * std::sin (2.0 * pi * 1000.0 * i / fs);
        for (auto& ch : audio)
            ch[static_cast<size_t> (i)] = static_cast<float> (v);
    }
    return audio;
}

Planar noise (double fs, int channels, double seconds, unsigned seed, bool gaussian, double level)
{
    auto audio = silence (fs, channels, seconds);
    // One generator draws channel after channel, so a seed fixes every sample; gaussian noise has
    // standard deviation level, uniform noise spans plus or minus level.
    std::mt19937 rng (seed);
    std::normal_distribution<double> normal (0.0, level);
    std::uniform_real_distribution<double> uniform (-level, level);
    for (auto& ch : audio)
        for (auto& x : ch)
            x = static_cast<float> (gaussian ? normal (rng) : uniform (rng));
    return audio;
}

// Something like music: a chord that changes every two seconds, a kick every
// half second, hi-hat noise, each channel its own mix, under a level that moves
// to sectionDb[k] for the k-th section (50 ms ramps). Channel gains in dB.
// Oscillators turn by a rotation each frame, which is plenty exact for this.
Planar programme (double fs, int channels, double seconds, unsigned seed, std::vector<double> sectionDb,
                  double sectionSeconds, std::vector<double> channelDb = { 0.0 })
{
    auto audio = silence (fs, channels, seconds);
    std::mt19937 rng (seed);
    // Four three-note chords in hertz, taken in turn every chordFrames and repeating after the
    // fourth.
    const double chords[4][3] = {
        { 110.0, 138.6, 164.8 }, { 98.0, 123.5, 146.8 }, { 87.3, 110.0, 130.8 }, { 130.8, 164.8, 196.0 }
    };
    const auto chordFrames = static_cast<int> (2.0 * fs);
    const auto beatFrames = static_cast<int> (0.5 * fs);
    const auto hatFrames = static_cast<int> (0.25 * fs);
    // Per-frame decay factors: the kick envelope falls by a factor of e every 1/18 s, the hi-hat's
    // every 1/40 s.
    const auto kickDecay = std::exp (-18.0 / fs), hatDecay = std::exp (-40.0 / fs);
    std::vector<double> sectionGains;
    for (const auto db : sectionDb)
        sectionGains.push_back (dbToGain (db));
    for (int ch = 0; ch < channels; ++ch)
    {
        const auto channelGain = dbToGain (channelDb[static_cast<size_t> (ch) % channelDb.size()]);
        // Starts at the first section's gain so that the level does not ramp up from zero.
        double level = sectionGains[0];
        // For each note, c and s hold the cosine and sine of its current phase, and dc and ds
        // those of its phase step per frame.
        double c[3] {}, s[3] {}, dc[3] {}, ds[3] {};
        double kickC = 1.0, kickS = 0.0, kickEnv = 0.0, hatEnv = 0.0, previousNoise = 0.0;
        // A 55 Hz kick oscillator, turned the same way as the chord notes.
        const auto kickDc = std::cos (2.0 * pi * 55.0 / fs), kickDs = std::sin (2.0 * pi * 55.0 / fs);
        for (int i = 0; i < framesOf (audio); ++i)
        {
            // At each chord change, every note restarts at phase n + ch radians with the step for
            // the new chord; a 0.1 % detune per channel index makes the channels differ.
            if (i % chordFrames == 0)
                for (int n = 0; n < 3; ++n)
                {
                    const auto w = 2.0 * pi * chords[(i / chordFrames) % 4][n] * (1.0 + 0.001 * ch) / fs;
                    c[n] = std::cos (n + ch);
                    s[n] = std::sin (n + ch);
                    dc[n] = std::cos (w);
                    ds[n] = std::sin (w);
                }
            if (i % beatFrames == 0)
            {
                // Every half second the kick restarts at sine phase zero with envelope 0.5.
                kickEnv = 0.5;
                kickC = 1.0;
                kickS = 0.0;
            }
            // Hi-hat hits land halfway between quarter-second marks (0.125 s, 0.375 s, ...), so
            // they never fall on a kick.
            if (i % hatFrames == hatFrames / 2)
                hatEnv = 0.04;

            double v = 0.0;
            for (int n = 0; n < 3; ++n)
            {
                // Four harmonics from the fundamental: sin (h + 1)x = 2 cos x sin hx - sin (h - 1)x.
                double below = 0.0, here = s[n];
                for (int h = 1; h <= 4; ++h)
                {
                    // Harmonic h is weighted 0.12 / h: 0.12, 0.06, 0.04 and 0.03 for the four
                    // harmonics.
                    v += 0.12 / h * here;
                    const auto above = 2.0 * c[n] * here - below;
                    below = here;
                    here = above;
                }
                // Rotates (c, s) by the step angle using the angle-sum formulas; the old c is kept
                // in turned because the new s still needs it.
                const auto turned = c[n] * dc[n] - s[n] * ds[n];
                s[n] = s[n] * dc[n] + c[n] * ds[n];
                c[n] = turned;
            }
            v += kickEnv * kickS;
            const auto turned = kickC * kickDc - kickS * kickDs;
            kickS = kickS * kickDc + kickC * kickDs;
            kickC = turned;
            kickEnv *= kickDecay;

            // Maps a 32-bit mt19937 draw into [-1, 1): a draw of 0 gives -1, a draw of 2^31 gives
            // 0.
            const auto w = static_cast<double> (rng()) / 2147483648.0 - 1.0;
            // Taking the difference of successive noise values leans the noise toward high
            // frequencies, like a hi-hat.
            v += hatEnv * (w - previousNoise);
            previousNoise = w;
            hatEnv *= hatDecay;

            const auto section = static_cast<size_t> (i / fs / sectionSeconds);
            // One-pole smoothing toward the current section's gain, with a time constant of 0.05 *
            // fs frames (the 50 ms ramps); the sections cycle through sectionDb.
            level += (sectionGains[section % sectionGains.size()] - level) / (0.05 * fs);
            audio[static_cast<size_t> (ch)][static_cast<size_t> (i)] = static_cast<float> (level * channelGain * v);
        }
    }
    return audio;
}

Planar withSilence (Planar audio, double fs, double from, double to)
{
    for (auto& ch : audio)
        std::fill (ch.begin() + std::lround (from * fs), ch.begin() + std::lround (to * fs), 0.0f);
    return audio;
}

struct Figures
{
    double integrated = 0.0;
    double range = 0.0;
    // Linear peaks per channel; ourFigures appends the overall peak after them, so our list has
    // one more entry than libebur128's.
    std::vector<double> peaks;
    // Loudness in LUFS of each complete 100 ms step.
    std::vector<double> stepLufs;
};

// libebur128 fed one 100 ms step at a time, its 100 ms window read after each.
Figures ebur128Figures (const Planar& audio, double fs)
{
    const auto channels = channelsOf (audio);
    Ebur128 st (ebur128_init (static_cast<unsigned> (channels), static_cast<unsigned long> (fs), modes));
    // A failed init fails the test and returns empty figures instead of using a null state.
    EXPECT_NE (st, nullptr);
    Figures f;
    if (st == nullptr)
        return f;
    // fs / 10 rounded to the nearest frame, the same as our step: 44100 gives 4410, and 11025
    // gives 1103 where libebur128's window is 1102.5 frames.
    const auto step = static_cast<int> ((static_cast<unsigned long> (fs) + 5) / 10);
    std::vector<float> frames;
    for (int at = 0; at < framesOf (audio); at += step)
    {
        const auto count = std::min (step, framesOf (audio) - at);
        // Interleaves the planar channels frame by frame, as ebur128_add_frames_float expects.
        frames.resize (static_cast<size_t> (count * channels));
        for (int i = 0; i < count; ++i)
            for (int ch = 0; ch < channels; ++ch)
                frames[static_cast<size_t> (i * channels + ch)] =
                    audio[static_cast<size_t> (ch)][static_cast<size_t> (at + i)];
        ebur128_add_frames_float (st.get(), frames.data(), static_cast<size_t> (count));
        // A trailing partial step still counts toward the overall figures but gets no step
        // loudness, which matches ourFigures expecting frames / stepFrames steps.
        if (count == step)
        {
            double lufs = 0.0;
            // The 100 ms window ends at the last frame added, so when window and step are the same
            // length it covers exactly the step just fed.
            EXPECT_EQ (ebur128_loudness_window (st.get(), 100, &lufs), EBUR128_SUCCESS);
            f.stepLufs.push_back (lufs);
        }
    }
    ebur128_loudness_global (st.get(), &f.integrated);
    ebur128_loudness_range (st.get(), &f.range);
    for (int ch = 0; ch < channels; ++ch)
    {
        double peak = 0.0;
        ebur128_sample_peak (st.get(), static_cast<unsigned> (ch), &peak);
        f.peaks.push_back (peak);
    }
    return f;
}

// Ours, fed whole (no pieces) or in pieces whose sizes cycle through `pieces`.
Figures ourFigures (const Planar& audio, double fs, const std::vector<int>& pieces, double expectedSeconds = 3600.0)
{
    const auto channels = channelsOf (audio);
    // expectedSeconds sets how much step storage the meter reserves; the default reserves an hour,
    // and 0 makes the steps grow as they come.
    GatedLoudness meter (fs, channels, expectedSeconds);
    std::vector<const float*> pointers (static_cast<size_t> (channels));
    size_t next = 0;
    for (int at = 0; at < framesOf (audio);)
    {
        // With no pieces the whole buffer goes in one call; otherwise the sizes cycle through
        // pieces, and the last is cut short to what remains.
        const auto count =
            pieces.empty() ? framesOf (audio) : std::min (pieces[next++ % pieces.size()], framesOf (audio) - at);
        for (int ch = 0; ch < channels; ++ch)
            pointers[static_cast<size_t> (ch)] = audio[static_cast<size_t> (ch)].data() + at;
        meter.process (pointers.data(), count);
        at += count;
    }
    Figures f;
    f.integrated = meter.integratedLufs();
    f.range = meter.loudnessRangeLu();
    for (int ch = 0; ch < channels; ++ch)
        f.peaks.push_back (meter.samplePeak (ch));
    // The overall peak goes last, after the per-channel peaks.
    f.peaks.push_back (meter.samplePeak());
    for (int i = 0; i < meter.steps(); ++i)
        f.stepLufs.push_back (GatedLoudness::toLufs (meter.stepEnergy (i)));
    // Only whole steps count: 6 s at 48 kHz is 288000 frames, which makes 60 steps of 4800.
    EXPECT_EQ (meter.steps(), framesOf (audio) / meter.stepFrames());
    return f;
}

// Both -infinity, or both finite and close; the difference is noted in `largest`.
void expectClose (const char* what, double ours, double theirs, double& largest)
{
    // Infinities must match exactly, because subtracting two infinities gives NaN, which passes no
    // tolerance; they are not counted in largest.
    if (std::isinf (theirs) || std::isinf (ours))
    {
        EXPECT_EQ (ours, theirs) << what;
        return;
    }
    const auto difference = std::fabs (ours - theirs);
    largest = std::max (largest, difference);
    EXPECT_LE (difference, toleranceLu) << what << ": ours " << ours << ", libebur128 " << theirs;
}

void expectSame (const Figures& a, const Figures& b)
{
    // Exact equality: feeding in pieces must give the same values as feeding whole, not just close
    // ones.
    EXPECT_EQ (a.integrated, b.integrated);
    EXPECT_EQ (a.range, b.range);
    EXPECT_EQ (a.peaks, b.peaks);
    EXPECT_EQ (a.stepLufs, b.stepLufs);
}

struct Case
{
    std::string name;
    double fs;
    std::function<Planar (double fs)> make;
    // What libebur128 must read for the case to test what it is meant to:
    // integrated loudness within 0.5 LU (NaN: anything finite; -infinity: no
    // block passes), a range of at least minRange, and whether the relative
    // gate must drop blocks the absolute gate kept.
    double about = std::numeric_limits<double>::quiet_NaN();
    double minRange = 0.0;
    bool relativeGateBites = false;
};

// Piece sizes that cut across steps and blocks at every rate: single frames, mostly primes, and
// 4410, one step at 44.1 kHz.
const std::vector<int> oddPieces { 1, 3, 17, 331, 1021, 4799, 7, 10007, 2, 4410 };
} // namespace

TEST (GatedLoudness, MatchesLibebur128OnEveryProgramme)
{
    const std::vector<Case> cases {
        { "1 kHz sine at -23 LUFS, stereo", 48000.0,
          [] (double fs) { return sines (fs, 2, 6.0, { 1000.0 }, { dbToGain (-23.0) }); }, -23.0 },
        { "100 Hz sine near full scale, mono", 44100.0,
          [] (double fs) { return sines (fs, 1, 5.0, { 100.0 }, { 0.9 }); } },
        { "40 Hz left, 12 kHz right", 96000.0,
          [] (double fs) {
              return sines (fs, 2, 4.0, { 40.0, 12000.0 }, { 0.5, 0.2 });
          } },
        { "tone a second each side of -70 LUFS, mono", 48000.0,
          [] (double fs) {
              // Only the -69.4 sections pass the -70 LUFS absolute gate, so the integrated
              // loudness reads near -69.4.
              return steppedTone (fs, 1, 12.0, { -69.4, -70.6 }, 1.0);
          },
          -69.4 },
        { "tone just under -70 LUFS, mono", 48000.0,
          [] (double fs) { return steppedTone (fs, 1, 5.0, { -70.5 }, 1.0); }, minusInfinity },
        { "tone with passages 7, 13 and 16 LU down, stereo", 44100.0,
          [] (double fs) {
              // The quietest passages fall under the relative gate, 10 LU below the ungated
              // loudness, which relativeGateBites checks.
              return steppedTone (fs, 2, 30.0, { -14.0, -28.0, -15.0, -31.0, -14.5, -22.0 }, 2.5);
          },
          -15.5, 5.0, true },
        { "tone with passages 0.3 LU above the range's gate", 48000.0,
          [] (double fs) {
              // Half the time at -14 and half at -36.7: their mean energy is about -17.0 LUFS, and
              // the range gate 20 LU under that is about -37.0, so the quiet passage stays in the
              // range by about 0.3 LU.
              return steppedTone (fs, 2, 40.0, { -14.0, -36.7 }, 5.0);
          },
          -14.0, 20.0 },
        { "gaussian noise, seed 7, stereo", 48000.0, [] (double fs) { return noise (fs, 2, 10.0, 7, true, 0.1); } },
        { "uniform noise, seed 11, mono", 22050.0, [] (double fs) { return noise (fs, 1, 8.0, 11, false, 0.3); } },
        { "silence, stereo", 48000.0, [] (double fs) { return silence (fs, 2, 5.0); }, minusInfinity },
        { "350 ms of programme: no block", 48000.0,
          [] (double fs) { return programme (fs, 2, 0.35, 3, { -12.0 }, 1.0); }, minusInfinity },
        { "exactly 400 ms of programme: one block, mono", 44100.0,
          [] (double fs) { return programme (fs, 1, 0.4, 4, { -12.0 }, 1.0); } },
        { "3.1 s of programme: one 3 s window", 48000.0,
          [] (double fs) {
              return programme (fs, 2, 3.1, 5, { -20.0, -8.0 }, 1.5);
          } },
        { "4.05 s, quiet then loud: two 3 s windows", 48000.0,
          [] (double fs) {
              return programme (fs, 2, 4.05, 6, { -35.0, -12.0 }, 2.0);
          },
          std::nan (""), 3.0 },
        { "programme in sections, stereo", 44100.0,
          [] (double fs) {
              return programme (fs, 2, 40.0, 8, { -14.0, -22.0, -10.0, -30.0, -16.0, -45.0, -12.0, -19.0 }, 5.0);
          },
          std::nan (""), 5.0, true },
        { "programme in sections, 96 kHz", 96000.0,
          [] (double fs) {
              return programme (fs, 2, 25.0, 9, { -18.0, -9.0, -27.0, -13.0 }, 6.0);
          },
          std::nan (""), 5.0 },
        { "programme in sections, mono", 22050.0,
          [] (double fs) {
              return programme (fs, 1, 40.0, 10, { -20.0, -11.0, -33.0, -15.0, -24.0 }, 7.0);
          },
          std::nan (""), 5.0 },
        { "programme with 5 s of digital silence", 48000.0,
          [] (double fs) {
              // The zeroed five seconds give blocks with no energy, which the absolute gate must
              // drop.
              return withSilence (programme (fs, 2, 20.0, 12, { -12.0, -20.0 }, 4.0), fs, 8.0, 13.0);
          },
          std::nan (""), 1.0 },
        { "programme on the left, 30 dB down on the right", 48000.0,
          [] (double fs) {
              return programme (fs, 2, 10.0, 13, { -14.0, -24.0 }, 3.0, { 0.0, -30.0 });
          } },
        { "programme peaking over full scale", 44100.0,
          [] (double fs) {
              // The +6 dB section pushes samples past full scale; float samples keep them, so
              // peaks above 1 are compared too.
              return programme (fs, 2, 6.0, 14, { 6.0, -3.0 }, 2.0);
          } },
        { "programme in 5.1, LFE loudest", 48000.0,
          [] (double fs) {
              // The fourth of six channels is 9 dB louder than the rest, so any difference in how
              // the two meters weight that channel shows in the figures.
              return programme (fs, 6, 12.0, 15, { -16.0, -26.0 }, 4.0, { -3.0, -1.0, 0.0, 9.0, -6.0, -8.0 });
          } },
        { "programme in four channels", 48000.0,
          [] (double fs) {
              return programme (fs, 4, 8.0, 16, { -18.0 }, 4.0, { 0.0, -2.0, -5.0, -7.0 });
          } },
        { "programme at 11.025 kHz", 11025.0,
          [] (double fs) {
              // 11025 Hz is not a multiple of ten, so this case skips the per-step comparison
              // below.
              return programme (fs, 2, 15.0, 17, { -14.0, -28.0, -18.0 }, 4.0);
          },
          std::nan (""), 5.0 },
    };

    double largestIntegrated = 0.0, largestRange = 0.0, largestStep = 0.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name + " at " + std::to_string (static_cast<int> (c.fs)) + " Hz");
        const auto audio = c.make (c.fs);
        const auto theirs = ebur128Figures (audio, c.fs);
        const auto whole = ourFigures (audio, c.fs, {});
        // Whole and in odd pieces: expectSame below requires the two to be equal before the whole
        // figures are compared with libebur128.
        const auto pieces = ourFigures (audio, c.fs, oddPieces);

        // The case reads as designed.
        if (std::isnan (c.about))
            EXPECT_TRUE (std::isfinite (theirs.integrated)) << theirs.integrated;
        else if (std::isinf (c.about))
            EXPECT_EQ (theirs.integrated, c.about);
        else
            EXPECT_NEAR (theirs.integrated, c.about, 0.5);
        EXPECT_GE (theirs.range, c.minRange);
        if (c.relativeGateBites)
        {
            // A second libebur128 state, fed every frame at once, used only to read its relative
            // threshold.
            Ebur128 st (ebur128_init (static_cast<unsigned> (audio.size()), static_cast<unsigned long> (c.fs), modes));
            std::vector<float> frames;
            for (int i = 0; i < framesOf (audio); ++i)
                for (const auto& ch : audio)
                    frames.push_back (ch[static_cast<size_t> (i)]);
            ebur128_add_frames_float (st.get(), frames.data(), static_cast<size_t> (framesOf (audio)));
            double threshold = 0.0;
            ebur128_relative_threshold (st.get(), &threshold);
            // The relative threshold is the ungated loudness minus 10 LU, so adding 10 recovers
            // the ungated loudness; a gated figure more than 0.3 LU above it shows the relative
            // gate dropped quiet blocks.
            EXPECT_GT (theirs.integrated - (threshold + 10.0), 0.3) << "ungated " << threshold + 10.0;
        }

        expectSame (whole, pieces);
        expectClose ("integrated", whole.integrated, theirs.integrated, largestIntegrated);
        expectClose ("range", whole.range, theirs.range, largestRange);
        const auto channels = audio.size();
        // One entry per channel plus the overall peak.
        ASSERT_EQ (whole.peaks.size(), channels + 1);
        for (size_t ch = 0; ch < channels; ++ch)
            EXPECT_EQ (whole.peaks[ch], theirs.peaks[ch]) << "channel " << ch;
        // The overall peak must equal libebur128's largest channel peak.
        EXPECT_EQ (whole.peaks[channels], *std::max_element (theirs.peaks.begin(), theirs.peaks.end()));

        // libebur128's 100 ms window is rate / 10 frames, our step (rate + 5) / 10: the same where rate / 10 is whole.
        if (std::fmod (c.fs, 10.0) != 0.0)
            continue;
        ASSERT_EQ (whole.stepLufs.size(), theirs.stepLufs.size());
        for (size_t i = 0; i < whole.stepLufs.size(); ++i)
        {
            if (whole.stepLufs[i] < floorLufs && theirs.stepLufs[i] < floorLufs)
                continue;
            expectClose (("step " + std::to_string (i)).c_str(), whole.stepLufs[i], theirs.stepLufs[i], largestStep);
        }
    }
    // Reports the largest gaps seen over all cases, whether or not they passed.
    std::printf ("largest differences from libebur128: integrated %.3g LU, range %.3g LU, steps %.3g LU\n",
                 largestIntegrated, largestRange, largestStep);
}

TEST (GatedLoudness, RefusesWhatLibebur128Refuses)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    struct Setup
    {
        double fs;
        int channels;
        double expectedSeconds;
        bool valid;
    };
    // Accepted here: whole rates from 16 to 2822400 Hz, 1 to 64 channels, and expectedSeconds of 0
    // or more; a 15 Hz or 2822401 Hz rate, 65 channels, a half-hertz rate, a NaN or infinite rate,
    // and negative or NaN seconds must throw invalid_argument.
    const std::vector<Setup> setups {
        { 48000.0, 2, 3600.0, true }, { 16.0, 1, 10.0, true },       { 2822400.0, 1, 10.0, true },
        { 48000.0, 64, 10.0, true },  { 8000.0, 3, 0.0, true },      { 44100.0, 1, 1.0e9, true },
        { 15.0, 1, 10.0, false },     { 2822401.0, 1, 10.0, false }, { 0.0, 2, 10.0, false },
        { -48000.0, 2, 10.0, false }, { 48000.0, 0, 10.0, false },   { 48000.0, 65, 10.0, false },
        { 48000.0, -1, 10.0, false }, { 44100.5, 2, 10.0, false },   { nan, 2, 10.0, false },
        { inf, 2, 10.0, false },      { 48000.0, 2, -1.0, false },   { 48000.0, 2, nan, false },
    };
    for (const auto& s : setups)
    {
        SCOPED_TRACE (std::to_string (s.fs) + " Hz, " + std::to_string (s.channels) + " channels, "
                      + std::to_string (s.expectedSeconds) + " s");
        if (s.valid)
            EXPECT_NO_THROW (GatedLoudness (s.fs, s.channels, s.expectedSeconds));
        else
            EXPECT_THROW (GatedLoudness (s.fs, s.channels, s.expectedSeconds), std::invalid_argument);

        // Where libebur128 can be asked (a whole rate, any channel count it could be given), it agrees.
        if (std::isfinite (s.fs) && s.fs >= 0.0 && s.fs == std::floor (s.fs) && s.channels >= 0
            && std::isfinite (s.expectedSeconds) && s.expectedSeconds >= 0.0)
        {
            // Only asked where the rate and channel count convert to unsigned without loss;
            // libebur128 takes no expected length, so such setups are invalid only through rate or
            // channels, and its verdict must match ours.
            Ebur128 st (
                ebur128_init (static_cast<unsigned> (s.channels), static_cast<unsigned long> (s.fs), EBUR128_MODE_I));
            // libebur128 refuses a setup by returning a null state.
            EXPECT_EQ (st != nullptr, s.valid);
        }
    }
}

TEST (GatedLoudness, ResetsGrowsPastItsReservationAndSkipsNaNs)
{
    const double fs = 48000.0;
    const auto first = programme (fs, 2, 7.0, 21, { -10.0, -25.0 }, 2.0);
    const auto second = programme (fs, 2, 9.0, 22, { -30.0, -14.0 }, 3.0);
    // The second programme measured by a meter that never saw the first one.
    const auto fresh = ourFigures (second, fs, oddPieces);

    // Reset forgets the first programme entirely.
    {
        GatedLoudness meter (fs, 2, 60.0);
        for (const auto* audio : { &first, &second })
        {
            // Reset comes between the two programmes, after the first has filled steps and peaks.
            if (audio == &second)
                meter.reset();
            const float* pointers[] = { (*audio)[0].data(), (*audio)[1].data() };
            meter.process (pointers, framesOf (*audio));
        }
        EXPECT_EQ (meter.integratedLufs(), fresh.integrated);
        EXPECT_EQ (meter.loudnessRangeLu(), fresh.range);
        EXPECT_EQ (meter.samplePeak(), fresh.peaks.back());
        ASSERT_EQ (static_cast<size_t> (meter.steps()), fresh.stepLufs.size());
        for (int i = 0; i < meter.steps(); ++i)
            EXPECT_EQ (GatedLoudness::toLufs (meter.stepEnergy (i)), fresh.stepLufs[static_cast<size_t> (i)]) << i;
        // A step index outside [0, steps()) throws, and so does channel 2 on a stereo meter.
        EXPECT_THROW (meter.stepEnergy (-1), std::out_of_range);
        EXPECT_THROW (meter.stepEnergy (meter.steps()), std::out_of_range);
        EXPECT_THROW (meter.samplePeak (2), std::out_of_range);
    }

    // No room reserved at all: the steps grow as they come, to the same figures.
    expectSame (ourFigures (second, fs, oddPieces, 0.0), fresh);

    // A NaN sample is no peak, as in libebur128.
    {
        auto audio = second;
        audio[0][1000] = std::numeric_limits<float>::quiet_NaN();
        audio[1][70001] = std::numeric_limits<float>::quiet_NaN();
        // NaNs on both channels, one of them in the very last frame.
        audio[0].back() = std::numeric_limits<float>::quiet_NaN();
        const auto theirs = ebur128Figures (audio, fs);
        // Pieces of 4799 leave the last NaN to the loop that mops up after the vector one.
        const auto ours = ourFigures (audio, fs, { 4799 });
        EXPECT_EQ (ours.peaks[0], theirs.peaks[0]);
        EXPECT_EQ (ours.peaks[1], theirs.peaks[1]);
        // The left peak with NaNs equals its peak without them, so a NaN neither raises nor
        // replaces the peak.
        EXPECT_EQ (ours.peaks[0], fresh.peaks[0]);
    }

    struct Conversion
    {
        double energy;
        double lufs;
    };
    // toLufs is -0.691 + 10 log10(energy): 1 gives -0.691, 1e-7 gives -70.691, 0.5 gives -0.691 -
    // 3.0103 = -3.7013, and 0 gives -infinity.
    for (const auto& c : std::vector<Conversion> {
             { 0.0, minusInfinity }, { 1.0, -0.691 }, { 10.0, 9.309 }, { 1.0e-7, -70.691 }, { 0.5, -3.70130 } })
    {
        SCOPED_TRACE (c.energy);
        if (std::isinf (c.lufs))
            EXPECT_EQ (GatedLoudness::toLufs (c.energy), c.lufs);
        else
            EXPECT_NEAR (GatedLoudness::toLufs (c.energy), c.lufs, 1.0e-5);
    }
}

// Step energies gated apart from the meter, as an estimate of a programme never
// rendered whole gates them: what libebur128 reads of the audio they came from.
TEST (GatedLoudness, GatesStepEnergiesMadeElsewhere)
{
    const double fs = 44100.0;
    // The silence from 5 s to 6.5 s leaves steps of zero energy for the gates to drop.
    const auto audio = withSilence (programme (fs, 2, 12.0, 23, { -12.0, -31.0, -18.0 }, 4.0), fs, 5.0, 6.5);
    GatedLoudness meter (fs, 2);
    const float* pointers[] = { audio[0].data(), audio[1].data() };
    meter.process (pointers, framesOf (audio));
    std::vector<double> steps;
    for (int i = 0; i < meter.steps(); ++i)
        steps.push_back (meter.stepEnergy (i));
    // The static integratedLufs gates a plain list of step energies and must come within tolerance
    // of libebur128 reading the same audio.
    EXPECT_NEAR (GatedLoudness::integratedLufs (steps), ebur128Figures (audio, fs).integrated, toleranceLu);

    // No whole block, or none over the absolute gate.
    EXPECT_EQ (GatedLoudness::integratedLufs ({ 0.1, 0.1, 0.1 }), minusInfinity);
    // Three steps are shorter than one 400 ms block; forty steps of energy 1e-9 read about -90.7
    // LUFS, under the -70 absolute gate.
    EXPECT_EQ (GatedLoudness::integratedLufs (std::vector<double> (40, 1.0e-9)), minusInfinity);
}
