/*
 * Measures a decoded buffer with libebur128 and formats render reports. measureProgramme feeds the
 * audio in 0.1 s steps for integrated loudness, loudness range, sample peak and, optionally, the
 * loudest window. measureTruePeak makes a second pass in the same steps for the true peak; given a
 * ceiling, it hands each step whose peak crosses the threshold to OverCounter, which finds the
 * overs frame by frame. measureLoudness runs both passes and merges the peak figures into the
 * loudness ones through take. formatText and toJson turn a RenderReport into a text block or a
 * JSON-ready var, showing non-finite values as -inf or null.
 */
#include "LoudnessReport.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace zor::host
{
namespace
{
// ebur128_destroy takes a pointer to the pointer, so the deleter passes the address of its copy.
struct StateDeleter
{
    void operator() (ebur128_state* st) const noexcept { ebur128_destroy (&st); }
};
using State = std::unique_ptr<ebur128_state, StateDeleter>;

// More than the interpolator's memory at any rate (13 frames at 4x, 25 at 2x).
constexpr int interpolatorFrames = 32;

// Converts amplitude to dB: 0.5 gives about -6.02. Zero or below gives -inf.
double toDb (double linear)
{
    return linear > 0.0 ? 20.0 * std::log10 (linear) : -std::numeric_limits<double>::infinity();
}

// The oversampling factor reported with the true peak: 48000 gives 4, 96000 gives 2 and 192000
// gives 1.
int oversamplingAt (double rate) { return rate < 96000.0 ? 4 : (rate < 192000.0 ? 2 : 1); }

// Rounds a tenth of the integer rate to the nearest frame: 44100 gives 4410, 48000 gives 4800, and
// 22055 gives 2206.
int hopFrames (double rate) { return static_cast<int> ((static_cast<unsigned long> (rate) + 5) / 10); }

// Writes frame-major interleaved data. Because positions outside the buffer read as zero, callers
// can prime before frame 0 and feed silence past the end: frames(-32, 32) at the start is all
// zeros.
class Interleaver
{
public:
    explicit Interleaver (const juce::AudioBuffer<float>& a)
        : audio (a)
    {
    }

    // Frames [start, start + count) interleaved; frames outside the audio are zero.
    const float* frames (int start, int count)
    {
        const auto channels = audio.getNumChannels();
        // The storage is reused between calls, so the returned pointer is valid only until the
        // next call.
        scratch.resize (static_cast<size_t> (count * channels));
        for (int i = 0; i < count; ++i)
            for (int ch = 0; ch < channels; ++ch)
            {
                const auto n = start + i;
                scratch[static_cast<size_t> (i * channels + ch)] =
                    n >= 0 && n < audio.getNumSamples() ? audio.getSample (ch, n) : 0.0f;
            }
        return scratch.data();
    }

private:
    const juce::AudioBuffer<float>& audio;
    std::vector<float> scratch;
};

// ebur128_prev_true_peak covers only the frames of the most recent add call. This takes the
// largest over all channels, starting from 0.
double largestPrevTruePeak (ebur128_state* st, int channels)
{
    double peak = 0.0;
    for (int ch = 0; ch < channels; ++ch)
    {
        double p = 0.0;
        ebur128_prev_true_peak (st, static_cast<unsigned int> (ch), &p);
        peak = std::max (peak, p);
    }
    return peak;
}

// Finds the overs frame by frame in stretches the whole-file pass flagged. A
// fresh state primed with the frames before the stretch holds the same
// interpolator memory as the whole-file one, so it sees the same peaks.
class OverCounter
{
public:
    // The threshold is the ceiling plus the tolerance, converted to linear. mergeFrames is the
    // merge time rounded up to whole frames.
    OverCounter (const juce::AudioBuffer<float>& audio, double rate, double ceilingDb)
        : interleaver (audio)
        , channels (audio.getNumChannels())
        , sampleRate (rate)
        , threshold (std::pow (10.0, (ceilingDb + overToleranceDb) / 20.0))
        , mergeFrames (static_cast<int64_t> (std::ceil (overMergeSeconds * rate)))
    {
    }

    double thresholdLinear() const noexcept { return threshold; }

    // Steps passed over without a scan still add to the distance from the last over, so merging
    // works across skipped steps.
    void skip (int frames) noexcept { sinceLastOver += frames; }

    // Returns the largest true peak in the stretch.
    double scan (int start, int count, TruePeakFigures& figures)
    {
        // A fresh state for each stretch. If init fails, the stretch counts no overs and reports a
        // peak of 0.
        State st (ebur128_init (static_cast<unsigned int> (channels), static_cast<unsigned long> (sampleRate),
                                EBUR128_MODE_TRUE_PEAK));
        if (st == nullptr)
            return 0.0;
        // Primes the state with the 32 frames before the stretch, which are zeros when the stretch
        // starts at frame 0.
        ebur128_add_frames_float (st.get(), interleaver.frames (start - interpolatorFrames, interpolatorFrames),
                                  interpolatorFrames);

        double largest = 0.0;
        for (int i = 0; i < count; ++i)
        {
            // Fed one frame at a time, so that prev_true_peak is the peak of this frame alone.
            ebur128_add_frames_float (st.get(), interleaver.frames (start + i, 1), 1);
            const auto peak = largestPrevTruePeak (st.get(), channels);
            largest = std::max (largest, peak);
            if (peak > threshold)
            {
                // A frame above the threshold starts a new over only when more than mergeFrames
                // frames have passed since the last such frame. Either way, it resets the
                // distance.
                if (sinceLastOver > mergeFrames)
                {
                    ++figures.overs;
                    figures.overSeconds.push_back ((start + i) / sampleRate);
                }
                sinceLastOver = 0;
            }
            else
            {
                ++sinceLastOver;
            }
        }
        return largest;
    }

private:
    Interleaver interleaver;
    int channels;
    double sampleRate;
    double threshold;
    int64_t mergeFrames;
    // Starts far above any realistic mergeFrames, so the first frame above the threshold counts as
    // an over.
    int64_t sinceLastOver = std::numeric_limits<int32_t>::max();
};

// NaN and infinities become a void var, which JSON writes as null.
juce::var orNull (double value) { return std::isfinite (value) ? juce::var (value) : juce::var(); }

// Any non-finite value prints as "-inf" with its unit. Otherwise fixed(-14.04, 1, "LUFS") gives
// "-14.0 LUFS".
juce::String fixed (double value, int decimals, const char* unit)
{
    if (! std::isfinite (value))
        return juce::String ("-inf ") + unit;
    return juce::String (value, decimals) + " " + unit;
}

// Non-negative values get an explicit plus, so 0 prints "+0.0 dB". Negative values keep their own
// minus.
juce::String signedDb (double value) { return (value >= 0.0 ? "+" : "") + juce::String (value, 1) + " dB"; }

// Any count other than 1 is labelled stereo.
juce::String channelsText (int channels) { return channels == 1 ? "mono" : "stereo"; }
} // namespace

// If libebur128 cannot be initialised, the figures come back with their defaults.
LoudnessFigures measureProgramme (const juce::AudioBuffer<float>& audio, double sampleRate,
                                  const MeasureOptions& options, const ProgressFn& progress)
{
    LoudnessFigures figures;
    const auto channels = audio.getNumChannels();
    const auto frames = audio.getNumSamples();

    State st (ebur128_init (static_cast<unsigned int> (channels), static_cast<unsigned long> (sampleRate),
                            EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK));
    if (st == nullptr)
        return figures;

    // Fed 100 ms at a time, so the loudest stretch is searched in 0.1 s steps.
    const auto hop = hopFrames (sampleRate);
    // For a 3 s search at 48 kHz, this gives 144000 frames and 3000 ms. Without a search, both are
    // 0, which turns the search off.
    const auto windowFrames =
        options.findLoudestSeconds ? static_cast<int> (std::lround (*options.findLoudestSeconds * sampleRate)) : 0;
    const auto windowMs = options.findLoudestSeconds
        ? static_cast<unsigned long> (std::lround (*options.findLoudestSeconds * 1000.0))
        : 0ul;
    figures.loudestLufs = -std::numeric_limits<double>::infinity();

    Interleaver interleaver (audio);
    for (int start = 0; start < frames; start += hop)
    {
        const auto count = std::min (hop, frames - start);
        ebur128_add_frames_float (st.get(), interleaver.frames (start, count), static_cast<size_t> (count));

        // Once a full window has been fed, the window ending at this step is measured. With
        // 4800-frame steps and a 144000-frame window, the first check ends at 144000 with start 0
        // and the next ends at 148800 with start 4800.
        if (windowFrames > 0 && start + count >= windowFrames)
        {
            double lufs = 0.0;
            if (ebur128_loudness_window (st.get(), windowMs, &lufs) == EBUR128_SUCCESS && lufs > figures.loudestLufs)
            {
                figures.loudestLufs = lufs;
                figures.loudestStart = start + count - windowFrames;
            }
        }

        // The fraction reaches 1.0 on the last step. Empty audio makes no calls, so there is no
        // division by zero.
        if (progress)
            progress (static_cast<double> (start + count) / frames);
    }

    // Integrated loudness and range are read only after every frame has been added.
    ebur128_loudness_global (st.get(), &figures.integratedLufs);
    ebur128_loudness_range (st.get(), &figures.rangeLu);
    double samplePeak = 0.0;
    for (int ch = 0; ch < channels; ++ch)
    {
        double p = 0.0;
        ebur128_sample_peak (st.get(), static_cast<unsigned int> (ch), &p);
        samplePeak = std::max (samplePeak, p);
    }
    figures.samplePeakDbfs = toDb (samplePeak);
    // A file shorter than the window is never measured: loudestLufs stays -inf and the start is
    // set to 0.
    if (windowFrames > 0 && frames < windowFrames)
        figures.loudestStart = 0;
    return figures;
}

TruePeakFigures measureTruePeak (const juce::AudioBuffer<float>& audio, double sampleRate,
                                 std::optional<double> ceilingDb)
{
    TruePeakFigures figures;
    const auto channels = audio.getNumChannels();
    const auto frames = audio.getNumSamples();
    // The factor is set before init, so it is reported even if init fails.
    figures.oversampling = oversamplingAt (sampleRate);

    State st (ebur128_init (static_cast<unsigned int> (channels), static_cast<unsigned long> (sampleRate),
                            EBUR128_MODE_TRUE_PEAK));
    if (st == nullptr)
        return figures;

    // OverCounter exists only when a ceiling is given; without one, only the peak is measured.
    std::optional<OverCounter> overs;
    if (ceilingDb)
        overs.emplace (audio, sampleRate, *ceilingDb);

    // The same 100 ms steps: a step whose peak passes the ceiling is then
    // searched frame by frame for where.
    const auto hop = hopFrames (sampleRate);
    Interleaver interleaver (audio);
    for (int start = 0; start < frames; start += hop)
    {
        const auto count = std::min (hop, frames - start);
        ebur128_add_frames_float (st.get(), interleaver.frames (start, count), static_cast<size_t> (count));

        if (overs)
        {
            // Compares the peak of the step just added with the threshold. Quiet steps are
            // skipped, keeping the frame-by-frame search to the steps that need it.
            if (largestPrevTruePeak (st.get(), channels) > overs->thresholdLinear())
                overs->scan (start, count, figures);
            else
                overs->skip (count);
        }
    }

    // The interpolator lags the input, so the last samples' peaks only show once
    // the silence after the file has been fed through it.
    double truePeak = 0.0;
    if (overs)
        truePeak = overs->scan (frames, interpolatorFrames, figures);
    else
    {
        // Without a ceiling, a separate state takes the last 32 frames and 32 frames of silence in
        // a single call.
        State tail (ebur128_init (static_cast<unsigned int> (channels), static_cast<unsigned long> (sampleRate),
                                  EBUR128_MODE_TRUE_PEAK));
        if (tail != nullptr)
        {
            Interleaver tailFrames (audio);
            ebur128_add_frames_float (tail.get(),
                                      tailFrames.frames (frames - interpolatorFrames, 2 * interpolatorFrames),
                                      2 * interpolatorFrames);
            truePeak = largestPrevTruePeak (tail.get(), channels);
        }
    }

    // The tail's peak is combined with the per-channel true peaks of the whole-file pass.
    for (int ch = 0; ch < channels; ++ch)
    {
        double p = 0.0;
        ebur128_true_peak (st.get(), static_cast<unsigned int> (ch), &p);
        truePeak = std::max (truePeak, p);
    }
    figures.truePeakDbtp = toDb (truePeak);
    return figures;
}

// The over times are moved rather than copied, so peaks' list should not be relied on afterwards.
void LoudnessFigures::take (TruePeakFigures&& peaks)
{
    truePeakDbtp = peaks.truePeakDbtp;
    truePeakOversampling = peaks.oversampling;
    overs = peaks.overs;
    overSeconds = std::move (peaks.overSeconds);
}

// Two passes over the buffer; only the first reports progress.
LoudnessFigures measureLoudness (const juce::AudioBuffer<float>& audio, double sampleRate,
                                 const MeasureOptions& options, const ProgressFn& progress)
{
    auto figures = measureProgramme (audio, sampleRate, options, progress);
    figures.take (measureTruePeak (audio, sampleRate, options.ceilingDb));
    return figures;
}

juce::String formatText (const RenderReport& r)
{
    juce::StringArray lines;
    lines.add (r.input + " -> " + r.output);
    lines.add ("  audio     " + juce::String (r.sampleRate, 0) + " Hz, " + channelsText (r.channels) + ", "
               + juce::String (r.seconds(), 2) + " s; " + r.inputFormat + " -> " + r.outputFormat);
    // Intensity shows decimals only when it is not whole: 50 prints "50" and 37.5 prints "37.5".
    lines.add ("  settings  target " + juce::String (r.targetLufs, 0) + " LUFS, tone " + r.tone + ", intensity "
               + juce::String (r.intensity, r.intensity == std::floor (r.intensity) ? 0 : 1) + " %, ceiling "
               + juce::String (r.ceilingDb, 1) + " dBTP, block " + juce::String (r.blockSize));
    // The text either names the new learn window with its meter reading or names the state file
    // that was loaded.
    const auto learnedFrom = r.newLearn ? "learned from " + juce::String (r.learnStartSeconds, 2) + " s to "
            + juce::String (r.learnStartSeconds + r.learnSeconds, 2) + " s, which the plug-in's meter reads at "
            + fixed (r.learnWindowLufs, 1, "LUFS")
                                        : "from " + r.stateIn + ", no new learn";
    lines.add ("  learned   gain " + signedDb (r.gainDb) + ", tilt " + signedDb (r.tiltDb) + "  (" + learnedFrom + ")");

    // The fixed column widths line up under the header added next.
    const auto row = [] (const char* name, const LoudnessFigures& f)
    {
        return juce::String ("  ") + juce::String (name).paddedRight (' ', 10)
            + fixed (f.integratedLufs, 1, "LUFS").paddedRight (' ', 14)
            + fixed (f.rangeLu, 1, "LU").paddedRight (' ', 10)
            + fixed (f.samplePeakDbfs, 2, "dBFS").paddedRight (' ', 14) + fixed (f.truePeakDbtp, 2, "dBTP");
    };
    lines.add ("            integrated    range     sample peak   true peak (libebur128, "
               + juce::String (r.out.truePeakOversampling) + "x oversampled)");
    lines.add (row ("input", r.in));
    lines.add (row ("output", r.out));

    juce::String overs = "  overs     " + juce::String (r.out.overs);
    if (! r.out.overSeconds.empty())
    {
        juce::StringArray at;
        // At most the first five over times are listed, and a trailing ", ..." marks any more.
        for (size_t i = 0; i < std::min<size_t> (r.out.overSeconds.size(), 5); ++i)
            at.add (juce::String (r.out.overSeconds[i], 3) + " s");
        overs << " (at " << at.joinIntoString (", ") << (r.out.overSeconds.size() > 5 ? ", ..." : "") << ")";
    }
    lines.add (overs);
    lines.add ("            an over: a stretch of output whose true peak exceeds the " + juce::String (r.ceilingDb, 1)
               + " dBTP ceiling by more than " + juce::String (overToleranceDb, 3) + " dB; stretches less than "
               + juce::String (overMergeSeconds * 1000.0, 0) + " ms apart count as one");
    lines.add ("  speed     " + juce::String (r.realTimeFactor(), 1) + "x real time (" + juce::String (r.seconds(), 2)
               + " s of audio in " + juce::String (r.elapsedSeconds, 3) + " s)");
    for (const auto& w : r.warnings)
        lines.add ("  warning:  " + w);
    return lines.joinIntoString ("\n") + "\n";
}

juce::var toJson (const RenderReport& r)
{
    // Over fields are written only when asked for, which here is only for the output figures.
    const auto figures = [] (const LoudnessFigures& f, bool withOvers)
    {
        // Each new DynamicObject is owned by the var that wraps it, which is reference counted.
        auto* o = new juce::DynamicObject();
        o->setProperty ("integratedLufs", orNull (f.integratedLufs));
        o->setProperty ("loudnessRangeLu", orNull (f.rangeLu));
        o->setProperty ("samplePeakDbfs", orNull (f.samplePeakDbfs));
        o->setProperty ("truePeakDbtp", orNull (f.truePeakDbtp));
        if (withOvers)
        {
            o->setProperty ("truePeakOvers", f.overs);
            juce::Array<juce::var> at;
            for (const auto s : f.overSeconds)
                at.add (s);
            o->setProperty ("oversAtSeconds", at);
        }
        return juce::var (o);
    };

    auto* settings = new juce::DynamicObject();
    settings->setProperty ("targetLufs", r.targetLufs);
    settings->setProperty ("tone", r.tone.toLowerCase());
    settings->setProperty ("intensity", r.intensity);
    settings->setProperty ("ceilingDbtp", r.ceilingDb);
    settings->setProperty ("blockSize", r.blockSize);

    auto* learn = new juce::DynamicObject();
    learn->setProperty ("newLearn", r.newLearn);
    // An empty stateIn is written as null.
    learn->setProperty ("stateIn", r.stateIn.isEmpty() ? juce::var() : juce::var (r.stateIn));
    learn->setProperty ("gainDb", r.gainDb);
    learn->setProperty ("tiltDb", r.tiltDb);
    // The window fields exist only for a new learn.
    if (r.newLearn)
    {
        learn->setProperty ("windowStartSeconds", r.learnStartSeconds);
        learn->setProperty ("windowSeconds", r.learnSeconds);
        learn->setProperty ("windowLufs", orNull (r.learnWindowLufs));
    }

    auto* speed = new juce::DynamicObject();
    speed->setProperty ("realTimeFactor", r.realTimeFactor());
    speed->setProperty ("elapsedSeconds", r.elapsedSeconds);

    auto* root = new juce::DynamicObject();
    root->setProperty ("input", r.input);
    root->setProperty ("output", r.output);
    root->setProperty ("sampleRate", r.sampleRate);
    root->setProperty ("channels", r.channels);
    // Cast to int64 because var has no constructor for this count type.
    root->setProperty ("frames", static_cast<juce::int64> (r.frames));
    root->setProperty ("inputFormat", r.inputFormat);
    root->setProperty ("outputFormat", r.outputFormat);
    root->setProperty ("settings", juce::var (settings));
    root->setProperty ("learn", juce::var (learn));
    root->setProperty ("inputLoudness", figures (r.in, false));
    root->setProperty ("outputLoudness", figures (r.out, true));
    root->setProperty ("truePeakOversampling", r.out.truePeakOversampling);
    root->setProperty ("speed", juce::var (speed));
    root->setProperty ("warnings", r.warnings);
    return juce::var (root);
}
} // namespace zor::host
