/*
 * Checks TruePeakMeter against libebur128's true-peak mode over a table of signals (sines near
 * quarter rate, clipped and limited programmes, noise, impulses at the edges, very short files, a
 * NaN) at four rates, mono and stereo. measure feeds planar audio through process in blocks,
 * optionally calls flush, then collects per-channel true peaks and a per-frame peak array. The
 * reference helpers feed the same samples interleaved to libebur128, either all at once or one
 * frame per call. The tests cover whole-file peaks, frame peaks, independence from block size,
 * per-rate oversampling, latency and flush length, where an isolated peak lands, reset, and
 * rejection of bad constructor arguments.
 */
#include "measure/TruePeakMeter.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using zor::host::TruePeakMeter;

constexpr double pi = 3.14159265358979323846;
// The largest difference in dB allowed between our reading and libebur128's.
constexpr double toleranceDb = 0.05;
// More frames of silence than libebur128's interpolator remembers at any rate.
constexpr int ringOutFrames = 32;

using Planar = std::vector<std::vector<float>>;

// The floor keeps log10 finite for zero, mapping it to -200 dB.
double toDb (double linear) { return 20.0 * std::log10 (std::max (linear, 1.0e-10)); }

// Silence reads as -200 dB on both sides.
bool agrees (double ours, double theirs) { return std::fabs (toDb (ours) - toDb (theirs)) <= toleranceDb; }

struct Ebur128Deleter
{
    void operator() (ebur128_state* st) const noexcept { ebur128_destroy (&st); }
};
using Ebur128 = std::unique_ptr<ebur128_state, Ebur128Deleter>;

// Records a test failure if init returns null, and returns the pointer either way.
Ebur128 makeEbur128 (int channels, double fs)
{
    Ebur128 st (
        ebur128_init (static_cast<unsigned> (channels), static_cast<unsigned long> (fs), EBUR128_MODE_TRUE_PEAK));
    EXPECT_NE (st, nullptr);
    return st;
}

// Builds count frames starting at frame first, each holding one sample per channel in channel
// order, as libebur128 expects.
std::vector<float> interleave (const Planar& audio, int first, int count)
{
    std::vector<float> frames (static_cast<size_t> (count) * audio.size());
    for (int i = 0; i < count; ++i)
        for (size_t ch = 0; ch < audio.size(); ++ch)
            frames[static_cast<size_t> (i) * audio.size() + ch] = audio[ch][static_cast<size_t> (first + i)];
    return frames;
}

// Takes the length from channel 0; every channel built by generate has the same length.
int framesOf (const Planar& audio) { return static_cast<int> (audio[0].size()); }

// libebur128's per-channel true peak of the whole file fed at once, optionally
// followed by silence long enough for its interpolator to ring out.
std::vector<double> ebur128TruePeaks (const Planar& audio, double fs, int silenceAfter)
{
    const auto channels = static_cast<int> (audio.size());
    auto st = makeEbur128 (channels, fs);
    auto frames = interleave (audio, 0, framesOf (audio));
    // Appends silenceAfter frames of zeros across all channels.
    frames.resize (frames.size() + static_cast<size_t> (silenceAfter * channels), 0.0f);
    // The frame count is the float count divided by the channel count.
    ebur128_add_frames_float (st.get(), frames.data(), frames.size() / static_cast<size_t> (channels));
    std::vector<double> peaks (static_cast<size_t> (channels));
    for (int ch = 0; ch < channels; ++ch)
        ebur128_true_peak (st.get(), static_cast<unsigned> (ch), &peaks[static_cast<size_t> (ch)]);
    return peaks;
}

// What ebur128_prev_true_peak reads (largest over channels) after each frame
// fed on its own.
std::vector<double> ebur128FramePeaks (const Planar& audio, double fs, int frames)
{
    const auto channels = static_cast<int> (audio.size());
    auto st = makeEbur128 (channels, fs);
    std::vector<double> peaks;
    for (int i = 0; i < frames; ++i)
    {
        // With one frame per add call, prev_true_peak after it reads that call alone.
        const auto frame = interleave (audio, i, 1);
        ebur128_add_frames_float (st.get(), frame.data(), 1);
        double largest = 0.0;
        for (int ch = 0; ch < channels; ++ch)
        {
            double p = 0.0;
            ebur128_prev_true_peak (st.get(), static_cast<unsigned> (ch), &p);
            largest = std::max (largest, p);
        }
        peaks.push_back (largest);
    }
    return peaks;
}

// channelPeaks is read from truePeak after all processing; framePeaks has one entry per input
// frame, plus flushLength more when flushed.
struct Measured
{
    std::vector<double> channelPeaks;
    std::vector<float> framePeaks;
};

// Feeds the audio in blocks cycling through blockSizes (empty: all at once),
// then flushes when asked.
Measured measure (const Planar& audio, double fs, const std::vector<int>& blockSizes, bool flush)
{
    const auto channels = static_cast<int> (audio.size());
    TruePeakMeter meter (fs, channels);
    const auto frames = framesOf (audio);
    Measured m;
    // Pre-filled with -1 so a frame the meter never wrote shows as negative;
    // BlockSplitChangesNothing checks that none remain.
    m.framePeaks.assign (static_cast<size_t> (frames + (flush ? meter.flushLength() : 0)), -1.0f);

    std::vector<const float*> pointers (static_cast<size_t> (channels));
    size_t nextSize = 0;
    for (int done = 0; done < frames;)
    {
        // Sizes cycle and each is clamped to what is left: with sizes {1, 7, 64} on 10 frames the
        // blocks are 1, 7 and then min(64, 2) = 2.
        const auto n =
            blockSizes.empty() ? frames : std::min (blockSizes[nextSize++ % blockSizes.size()], frames - done);
        for (int ch = 0; ch < channels; ++ch)
            pointers[static_cast<size_t> (ch)] = audio[static_cast<size_t> (ch)].data() + done;
        // Frame peaks are written at offset done, so each entry lines up with the input frame of
        // the same index.
        meter.process (pointers.data(), n, m.framePeaks.data() + done);
        done += n;
    }
    if (flush)
        meter.flush (m.framePeaks.data() + frames);

    for (int ch = 0; ch < channels; ++ch)
        m.channelPeaks.push_back (meter.truePeak (ch));
    return m;
}

//==============================================================================
using Channel = std::vector<float>;

struct Signal
{
    const char* name;
    double seconds; // or, when negative, minus a number of frames
    // Builds one channel's samples from the channel index, the frame count and the rate.
    Channel (*make) (int channel, int frames, double fs);
};

template <typename Fn>
Channel fill (int frames, Fn&& sampleAt)
{
    Channel c (static_cast<size_t> (frames));
    for (int i = 0; i < frames; ++i)
        c[static_cast<size_t> (i)] = static_cast<float> (sampleAt (i));
    return c;
}

double sine (double amplitude, double hz, double phase, int i, double fs)
{
    return amplitude * std::sin (2.0 * pi * hz * i / fs + phase);
}

// The seed differs per channel, so channels carry different noise, yet each run builds the same
// samples.
std::mt19937 rngFor (int channel) { return std::mt19937 (1234u + static_cast<unsigned> (channel)); }

const Signal signals[] = {
    { "QuarterRateSineAt45Degrees", 0.25,
      [] (int ch, int n, double fs)
      { return fill (n, [&] (int i) { return sine (0.5 - 0.1 * ch, fs / 4, pi / 4 + 0.3 * ch, i, fs); }); } },
    { "FullScaleQuarterRateSquare", 0.1,
      [] (int ch, int n, double) { return fill (n, [&] (int i) { return ((i + ch) / 2) % 2 == 0 ? 1.0 : -1.0; }); } },
    { "OddSine997Hz", 0.25,
      [] (int ch, int n, double fs) { return fill (n, [&] (int i) { return sine (0.8, 997.3, 0.37 + ch, i, fs); }); } },
    { "SineJustUnderQuarterRate", 0.25,
      [] (int ch, int n, double fs)
      { return fill (n, [&] (int i) { return sine (0.7, 0.2413 * fs, 1.1 + 0.5 * ch, i, fs); }); } },
    { "SineAtOddRatio", 0.25,
      [] (int ch, int n, double fs)
      { return fill (n, [&] (int i) { return sine (0.9, 0.1371 * fs, 2.9 - ch, i, fs); }); } },
    { "HardClippedSine", 0.25,
      [] (int ch, int n, double fs) {
          return fill (n, [&] (int i) { return std::clamp (sine (2.5, 1234.5 + 100 * ch, 0.2, i, fs), -0.99, 0.99); });
      } },
    { "HardClippedHighSine", 0.25,
      [] (int ch, int n, double fs)
      { return fill (n, [&] (int i) { return std::clamp (sine (3.0, 0.13 * fs, 0.7 * ch, i, fs), -1.0, 1.0); }); } },
    // A quick peak limiter with no look-ahead: sample peaks held under the
    // ceiling, the points between them left to pass it.
    { "LimitedProgramme", 0.5,
      [] (int ch, int n, double fs)
      {
          auto rng = rngFor (ch);
          std::normal_distribution<double> noise (0.0, 0.3);
          double envelope = 0.0;
          return fill (n,
                       [&] (int i)
                       {
                           const double x = sine (1.4, 55.0, ch, i, fs) + sine (0.8, 440.0, 0.0, i, fs)
                               + sine (0.4, 3150.0, 0.5 * ch, i, fs) + sine (0.3, 9000.0, 0.0, i, fs) + noise (rng);
                           // The envelope follows any larger sample at once and decays by 0.9995
                           // per sample; because it is never below |x|, the output stays within
                           // ±0.97.
                           envelope = std::max (std::fabs (x), envelope * 0.9995);
                           return x * std::min (1.0, 0.97 / envelope);
                       });
      } },
    { "ClippedWhiteNoise", 0.25,
      [] (int ch, int n, double)
      {
          auto rng = rngFor (ch);
          std::uniform_real_distribution<double> noise (-2.0, 2.0);
          return fill (n, [&] (int) { return std::clamp (noise (rng), -1.0, 1.0); });
      } },
    { "WhiteNoise", 0.25,
      [] (int ch, int n, double)
      {
          auto rng = rngFor (ch);
          std::normal_distribution<double> noise (0.0, 0.2);
          return fill (n, [&] (int) { return noise (rng); });
      } },
    // White noise through a three-pole approximation of a -3 dB/octave slope.
    { "PinkishNoise", 0.5,
      [] (int ch, int n, double)
      {
          auto rng = rngFor (ch);
          std::normal_distribution<double> noise (0.0, 1.0);
          double b0 = 0.0, b1 = 0.0, b2 = 0.0;
          return fill (n,
                       [&] (int)
                       {
                           const auto w = noise (rng);
                           b0 = 0.99765 * b0 + w * 0.0990460;
                           b1 = 0.96300 * b1 + w * 0.2965164;
                           b2 = 0.57000 * b2 + w * 1.0526913;
                           return 0.25 * (b0 + b1 + b2 + w * 0.1848);
                       });
      } },
    { "SingleImpulse", 0.05,
      [] (int ch, int n, double)
      { return fill (n, [&] (int i) { return i == 1000 + 37 * ch ? 0.9 - 0.2 * ch : 0.0; }); } },
    { "ImpulseOnFirstFrame", -400,
      [] (int, int n, double) { return fill (n, [&] (int i) { return i == 0 ? -0.8 : 0.0; }); } },
    { "ImpulseOnLastFrame", -400,
      [] (int, int n, double) { return fill (n, [&] (int i) { return i == n - 1 ? 0.85 : 0.0; }); } },
    { "PeakBetweenTheLastSamples", -401,
      [] (int ch, int n, double) { return fill (n, [&] (int i) { return i >= n - 2 - ch ? 0.75 : 0.0; }); } },
    { "Silence", 0.1, [] (int, int n, double) { return fill (n, [] (int) { return 0.0; }); } },
    { "OneFrame", -1, [] (int ch, int n, double) { return fill (n, [&] (int) { return 0.6 - 0.1 * ch; }); } },
    { "ThreeFrames", -3,
      [] (int ch, int n, double)
      { return fill (n, [&] (int i) { return (i == 1 ? -0.9 : 0.6) * (ch == 0 ? 1.0 : 0.5); }); } },
    { "ElevenFramesOfQuarterRateSine", -11,
      [] (int ch, int n, double fs)
      { return fill (n, [&] (int i) { return sine (0.6, fs / 4, pi / 4 + ch, i, fs); }); } },
    { "NaNInASine", 0.05,
      [] (int ch, int n, double fs)
      {
          return fill (n,
                       [&] (int i) {
                           // One NaN at frame 777; the whole-file and frame-by-frame comparisons
                           // run over it like any other case.
                           return i == 777 ? std::numeric_limits<double>::quiet_NaN()
                                           : sine (0.5, 0.2 * fs, 0.1 + ch, i, fs);
                       });
      } },
};

Planar generate (const Signal& s, double fs, int channels)
{
    // Positive seconds are truncated to frames, so 0.25 s at 44.1 kHz is 11025; a negative value
    // is an exact frame count at every rate.
    const auto frames = s.seconds < 0.0 ? static_cast<int> (-s.seconds) : static_cast<int> (s.seconds * fs);
    Planar audio;
    for (int ch = 0; ch < channels; ++ch)
        audio.push_back (s.make (ch, frames, fs));
    return audio;
}

// Every signal at every rate, mono and stereo; `check` runs once for each.
void forEachCase (const std::function<void (const Planar&, double)>& check)
{
    // Each signal is generated afresh for each of four rates and for mono and stereo.
    for (const auto& signal : signals)
        for (const auto fs : { 44100.0, 48000.0, 96000.0, 192000.0 })
            for (const auto channels : { 1, 2 })
            {
                SCOPED_TRACE (std::string (signal.name) + ", " + std::to_string (static_cast<int> (fs)) + " Hz, "
                              + (channels == 1 ? "mono" : "stereo"));
                check (generate (signal, fs, channels), fs);
            }
}

TEST (TruePeakMeter, WholeFileMatchesLibebur128)
{
    forEachCase (
        [] (const Planar& a, double fs)
        {
            // Unflushed, ours is compared with libebur128 fed the file alone; flushed, with
            // libebur128 fed the file plus ringOutFrames of silence.
            for (const bool flush : { false, true })
            {
                const auto theirs = ebur128TruePeaks (a, fs, flush ? ringOutFrames : 0);
                const auto ours = measure (a, fs, {}, flush);
                for (size_t ch = 0; ch < theirs.size(); ++ch)
                    EXPECT_PRED2 (agrees, ours.channelPeaks[ch], theirs[ch])
                        << "channel " << ch << (flush ? ", flushed" : "") << ": ours " << toDb (ours.channelPeaks[ch])
                        << " dB, libebur128 " << toDb (theirs[ch]) << " dB";
            }
        });
}

TEST (TruePeakMeter, FramePeaksMatchLibebur128FrameByFrame)
{
    forEachCase (
        [] (const Planar& a, double fs)
        {
            // Compares at most the first 3000 frames and stops reporting after five mismatches.
            const auto frames = std::min (framesOf (a), 3000);
            const auto theirs = ebur128FramePeaks (a, fs, frames);
            const auto ours = measure (a, fs, {}, false);

            int mismatches = 0;
            for (int i = 0; i < frames && mismatches < 5; ++i)
                if (! agrees (ours.framePeaks[static_cast<size_t> (i)], theirs[static_cast<size_t> (i)]))
                {
                    ADD_FAILURE() << "frame " << i << ": ours " << ours.framePeaks[static_cast<size_t> (i)]
                                  << ", libebur128 " << theirs[static_cast<size_t> (i)];
                    ++mismatches;
                }
        });
}

TEST (TruePeakMeter, BlockSplitChangesNothing)
{
    forEachCase (
        [] (const Planar& a, double fs)
        {
            const auto whole = measure (a, fs, {}, true);
            // Uneven sizes, including single frames and sizes longer than the shortest files,
            // which the clamp in measure cuts down.
            const auto pieces = measure (a, fs, { 1, 7, 64, 333, 1031, 4097, 3 }, true);

            // Exact equality: however the input is split into blocks, results must not change by
            // any amount.
            EXPECT_EQ (pieces.channelPeaks, whole.channelPeaks);
            ASSERT_EQ (pieces.framePeaks.size(), whole.framePeaks.size());
            // The index of the first differing frame, or the full size if none differs.
            const auto firstDifference =
                std::mismatch (whole.framePeaks.begin(), whole.framePeaks.end(), pieces.framePeaks.begin()).first
                - whole.framePeaks.begin();
            EXPECT_EQ (firstDifference, static_cast<std::ptrdiff_t> (whole.framePeaks.size()))
                << "frame " << firstDifference << " of " << whole.framePeaks.size();

            // Every frame written, and the true peak is the largest of them once flushed.
            const auto largest = *std::max_element (whole.framePeaks.begin(), whole.framePeaks.end());
            EXPECT_GE (*std::min_element (whole.framePeaks.begin(), whole.framePeaks.end()), 0.0f);
            // Once flushed, the largest frame peak must equal the largest channel peak exactly.
            EXPECT_EQ (largest, *std::max_element (whole.channelPeaks.begin(), whole.channelPeaks.end()));
        });
}

TEST (TruePeakMeter, OversamplesAsLibebur128DoesAtEachRate)
{
    struct Expected
    {
        double fs;
        int oversampling, latency, flushLength;
    };
    // Below 96 kHz the meter oversamples 4×, from 96 kHz 2×, and from 192 kHz not at all; in each
    // row with latency, flushLength is 2 × latency − 1.
    const Expected cases[] = {
        { 22050.0, 4, 6, 11 },  { 44100.0, 4, 6, 11 },   { 48000.0, 4, 6, 11 }, { 88200.0, 4, 6, 11 },
        { 96000.0, 2, 12, 23 }, { 176400.0, 2, 12, 23 }, { 192000.0, 1, 0, 0 }, { 384000.0, 1, 0, 0 },
    };
    for (const auto& c : cases)
    {
        const TruePeakMeter meter (c.fs, 2);
        EXPECT_EQ (meter.oversampling(), c.oversampling) << c.fs << " Hz";
        EXPECT_EQ (meter.latency(), c.latency) << c.fs << " Hz";
        EXPECT_EQ (meter.flushLength(), c.flushLength) << c.fs << " Hz";
    }
}

TEST (TruePeakMeter, FramePeaksLocateAnIsolatedPeak)
{
    struct Shape
    {
        const char* name;
        std::vector<float> samples; // placed from frame `at` in the last channel
        bool betweenSamples; // the peak lies between at and at + 1
    };
    const Shape shapes[] = {
        { "single sample", { -0.9f }, false },
        { "two equal samples", { 0.8f, 0.8f }, true },
    };
    constexpr int at = 1021; // the pieces below put block boundaries around it
    for (const auto& shape : shapes)
        for (const double fs : { 44100.0, 48000.0, 96000.0, 192000.0 })
            for (const int channels : { 1, 2 })
            {
                SCOPED_TRACE (std::string (shape.name) + " at " + std::to_string (fs) + " Hz, "
                              + std::to_string (channels) + " channels");
                // 2048 frames of silence in every channel; the shape goes into the last channel
                // only.
                Planar audio (static_cast<size_t> (channels), std::vector<float> (2048, 0.0f));
                std::copy (shape.samples.begin(), shape.samples.end(), audio.back().begin() + at);
                // Blocks run over frames 0–4, 5–1022, 1023, 1024–1025, then repeat, so the
                // two-sample shape ends on the last frame of the long block.
                const auto m = measure (audio, fs, { 5, 1018, 1, 2 }, true);
                // A separate meter built with the same rate and channels, only to read the
                // latency.
                const auto latency = TruePeakMeter (fs, channels).latency();

                const auto& fp = m.framePeaks;
                const auto loudest = std::max_element (fp.begin(), fp.end()) - fp.begin();
                const auto firstNonzero =
                    std::find_if (fp.begin(), fp.end(), [] (float p) { return p > 0.0f; }) - fp.begin();
                const auto sampleValue = std::fabs (shape.samples.front());
                // Every frame before at must read zero.
                EXPECT_EQ (firstNonzero, at) << "nothing may show before the peak arrives";
                if (shape.betweenSamples && latency > 0)
                {
                    // The peak between two equal samples shows latency frames after the first one
                    // and must exceed the sample value by more than 5%.
                    EXPECT_EQ (loudest, at + latency) << "peak " << fp[static_cast<size_t> (loudest)];
                    EXPECT_GT (fp[static_cast<size_t> (loudest)], sampleValue * 1.05f);
                }
                else
                {
                    // The sample shows as it arrives, and again as the interpolator passes it.
                    EXPECT_EQ (loudest, at);
                    EXPECT_EQ (fp[static_cast<size_t> (at)], sampleValue);
                    EXPECT_EQ (fp[static_cast<size_t> (at + latency)], sampleValue);
                }
                // The loudest frame peak must equal the last channel's true peak exactly.
                EXPECT_EQ (fp[static_cast<size_t> (loudest)], static_cast<float> (m.channelPeaks.back()));
            }
}

TEST (TruePeakMeter, ResetForgetsThePeakAndTheInterpolatorMemory)
{
    TruePeakMeter meter (48000.0, 1);
    const std::vector<float> loud (100, 0.9f);
    const std::vector<float> quiet (100, 0.0f);
    const float* in[] = { loud.data() };
    meter.process (in, 100);
    meter.reset();
    // After reset the peak reads zero, even though 0.9 samples were processed before.
    EXPECT_EQ (meter.truePeak(), 0.0);

    // Silence after a reset must stay silent: nothing left ringing from before.
    std::vector<float> framePeaks (100, -1.0f);
    in[0] = quiet.data();
    meter.process (in, 100, framePeaks.data());
    // Reset must also clear the interpolator's history; otherwise the earlier 0.9 samples could
    // show in the first quiet frames.
    EXPECT_EQ (*std::max_element (framePeaks.begin(), framePeaks.end()), 0.0f);
    EXPECT_EQ (meter.truePeak(), 0.0);
}

TEST (TruePeakMeter, RefusesNoChannelsAndNoRate)
{
    // Zero channels, a zero rate and a NaN rate must each throw invalid_argument.
    EXPECT_THROW (TruePeakMeter (48000.0, 0), std::invalid_argument);
    EXPECT_THROW (TruePeakMeter (0.0, 2), std::invalid_argument);
    EXPECT_THROW (TruePeakMeter (std::nan (""), 2), std::invalid_argument);
}

} // namespace
