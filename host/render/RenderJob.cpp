/*
 * Renders one file end to end. It checks every path first, then reads IN while two following
 * threads measure its loudness and its true peak. Next it learns a state or takes the given one,
 * builds a processor once to read back the gain, tilt and settings, and runs the mastering passes
 * into a buffer. OUT is written and checked by reading it back, and committed only after that
 * check passes; the saved state and presets are written after that. Every failure returns at once
 * with the report filled so far.
 */
#include "render/RenderJob.h"

#include "bundle/Vst3Preset.h"
#include "measure/Meters.h"
#include "render/FollowingThread.h"

#include "Product.h"

#include <cmath>
#include <future>

namespace zor::host
{
namespace
{
// Silence by the absolute gate of BS.1770.
constexpr float silentBelowLufs = -70.0f;

// Maps each stage's own 0..1 onto its share of the whole job.
ProgressFn stage (const ProgressFn& overall, double from, double to)
{
    // An empty overall callback gives an empty stage, so stages never call anything.
    if (! overall)
        return {};
    // With the stage at 0.2..0.9, a stage fraction of 0.5 reports 0.55 overall.
    return [overall, from, to] (double fraction) { overall (from + (to - from) * fraction); };
}

juce::String describeFormat (const juce::String& formatName, int bits, bool written)
{
    // Cuts the format name at " file", ignoring case.
    const auto name = formatName.upToFirstOccurrenceOf (" file", false, true);
    // Ogg shows a quality instead of a bit depth; only a written file names its quality index,
    // divided by ten and shown to one decimal.
    if (name.containsIgnoreCase ("ogg"))
        return written ? name + " VBR quality " + juce::String (oggQualityIndex / 10.0, 1) : name;
    return name + " " + juce::String (bits) + "-bit";
}

// Largest sample magnitude of `frames` frames from `start`, wrapping at the end.
float peakOf (const juce::AudioBuffer<float>& audio, int start, int frames)
{
    // Starting at zero makes an empty window's peak 0; a window longer than the audio wraps and
    // reads its start again.
    float peak = 0.0f;
    const auto total = audio.getNumSamples();
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < frames; ++i)
            peak = std::max (peak, std::abs (audio.getSample (ch, (start + i) % total)));
    return peak;
}

// OUT's header reads back with every frame. A lossy format is measured again as
// decoded, since its encoding moves the peaks; a lossless one holds the render's
// samples to within its rounding, so the figures measured on the render stand.
juce::Result checkWritten (const PendingOutput& pending, RenderReport& report)
{
    const auto& file = pending.file();
    const auto fail = [&report] (const juce::String& why)
    { return juce::Result::fail (report.output + ": the written file " + why); };
    // This reader only checks the length, channels and format, and it is closed before a lossy
    // file is decoded whole.
    std::unique_ptr<juce::AudioFormatReader> reader (audioFormats().createReaderFor (file));
    if (reader == nullptr)
        return fail ("does not read back");
    if (reader->lengthInSamples != report.frames || static_cast<int> (reader->numChannels) != report.channels)
        return fail ("holds " + juce::String (reader->lengthInSamples) + " frames instead of "
                     + juce::String (report.frames));
    report.outputFormat = describeFormat (reader->getFormatName(), pending.bitsWritten(), true);
    const auto lossy = reader->getFormatName().containsIgnoreCase ("ogg");
    reader.reset();
    if (! lossy)
        return juce::Result::ok();

    AudioFile written;
    if (auto r = readAudioFile (file, written); r.failed())
        return fail ("does not read back (" + r.getErrorMessage() + ")");
    // The true peak is measured on another thread while the programme is measured on this one;
    // get() waits before return, so the captured `written` and `report` outlive the task.
    auto peaks = std::async (
        std::launch::async,
        [&written, &report]
        { return measureTruePeak (written.samples, report.sampleRate, static_cast<double> (report.ceilingDb)); });
    // For a lossy file the decoded figures replace the render's, and the true peak is then merged
    // in.
    report.out = measureProgramme (written.samples, report.sampleRate);
    report.out.take (peaks.get());
    return juce::Result::ok();
}

// Within 0.001 of the limit, on either side of zero.
bool atLimit (float value, float limit) { return std::abs (value) >= limit - 1e-3f; }

// Zero gets a "+" as well.
juce::String signedDb (float value) { return (value >= 0.0f ? "+" : "") + juce::String (value, 0) + " dB"; }

juce::String seconds (double s) { return juce::String (s, 2) + " s"; }
} // namespace

int learnWindowFrames (double sampleRate, int blockSize)
{
    // Rounds up to whole blocks: 48000 frames at a block of 512 become 94 blocks, 48128 frames.
    const auto frames = static_cast<int> (product::learnSeconds * sampleRate);
    return (frames + blockSize - 1) / blockSize * blockSize;
}

RenderOutcome renderFile (const RenderRequest& request, const ProgressFn& progress)
{
    RenderOutcome outcome;
    auto& report = outcome.report;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    // Stores the failure and moves the outcome out, so each early return carries whatever report
    // was filled so far.
    const auto stop = [&outcome] (const juce::Result& why)
    {
        outcome.result = why;
        return std::move (outcome);
    };

    // All paths are checked before anything is read, so a file that cannot be written costs no
    // decoding.
    if (auto r = checkInputPath (request.in); r.failed())
        return stop (r);
    if (auto r = checkOutputPath (request.in, request.out, request.overwrite); r.failed())
        return stop (r);
    if (request.stateOut != juce::File())
    {
        // The state file must differ from OUT, and each preset must differ from both.
        if (request.stateOut == request.out)
            return stop (juce::Result::fail (request.stateOut.getFullPathName()
                                             + ": cannot hold both the audio and the saved state"));
        if (auto r = checkTargetPath (request.in, request.stateOut, request.overwrite); r.failed())
            return stop (r);
    }
    for (const auto& preset : request.presets)
    {
        if (preset == request.out || preset == request.stateOut)
            return stop (juce::Result::fail (preset.getFullPathName()
                                             + ": cannot hold both the preset and another of the render's files"));
        if (auto r = checkTargetPath (request.in, preset, request.overwrite); r.failed())
            return stop (r);
    }

    // IN is measured as it is read, on two more threads: its loudness, range and
    // loudest stretch on one, its true peak on the other.
    AudioFile in;
    std::optional<ProgrammeMeter> inProgramme;
    std::optional<PeakMeter> inPeaks;
    std::optional<FollowingThread> measuringIn, peakingIn;
    // Makes the meters and threads on the first frames read, when `in` already holds its buffer
    // and rate; each later call only tells both threads how far the read has come.
    const auto followRead = [&] (int framesRead)
    {
        if (! measuringIn)
        {
            inProgramme.emplace (in.samples, in.sampleRate, product::learnSeconds);
            inPeaks.emplace (in.samples, in.sampleRate);
            measuringIn.emplace (in.samples.getNumSamples(), [&] (int from, int to) { inProgramme->add (from, to); });
            peakingIn.emplace (in.samples.getNumSamples(), [&] (int from, int to) { inPeaks->add (from, to); });
        }
        measuringIn->publish (framesRead);
        peakingIn->publish (framesRead);
    };
    if (auto r = readAudioFile (request.in, in, stage (progress, 0.0, 0.2), followRead); r.failed())
        return stop (r);
    const auto fs = in.sampleRate;
    const auto channels = in.samples.getNumChannels();
    const auto frames = in.samples.getNumSamples();
    const auto& settings = request.settings;

    report.input = request.in.getFullPathName();
    report.output = request.out.getFullPathName();
    report.sampleRate = fs;
    report.channels = channels;
    report.frames = frames;
    report.inputFormat = describeFormat (in.formatName, in.bitsPerSample, false);
    report.blockSize = settings.blockSize;
    report.warnings.addArray (in.warnings);
    if (in.nonFiniteSamples > 0)
        report.warnings.add (juce::String (in.nonFiniteSamples)
                             + " samples of IN are not numbers (NaN or infinite); they were read as silence");

    // The loudness thread is joined here because the learn needs IN's loudest start.
    measuringIn->finish();
    report.in = inProgramme->finish();
    // IN's true peak is not needed before the report: it goes on beside the learn and the passes.
    const auto waitForInput = [&]
    {
        peakingIn->finish();
        report.in.take (inPeaks->finish());
    };

    auto state = request.stateIn;
    // A new learn happens when there is no state, when one is forced, or when a learn position is
    // given.
    report.newLearn = request.stateIn.isEmpty() || request.forceLearn || request.learnAtSeconds.has_value();
    if (report.newLearn)
    {
        const auto window = learnWindowFrames (fs, settings.blockSize);
        // By default the learn listens to IN's loudest stretch.
        auto start = report.in.loudestStart;
        if (request.learnAtSeconds)
        {
            if (*request.learnAtSeconds >= report.seconds())
                return stop (juce::Result::fail (report.input + ": --learn-at " + seconds (*request.learnAtSeconds)
                                                 + " is past its end (" + seconds (report.seconds()) + ")"));
            // 12.5 s at 48000 Hz gives frame 600000.
            start = static_cast<int> (std::lround (*request.learnAtSeconds * fs));
        }
        // The last start whose window ends with the file; it is 0 when IN is shorter than the
        // window.
        const auto latest = std::max (0, frames - window);
        // The processor takes whole blocks, a little more than the learn itself.
        if (start > latest)
        {
            // Only a position the user asked for is warned about; a loudest start that is moved
            // back is moved silently.
            if (request.learnAtSeconds)
                report.warnings.add ("the learn window was moved back to " + seconds (latest / fs)
                                     + " so that it ends with the file");
            start = latest;
        }

        const auto learned = learn (in.samples, fs, start, settings, request.stateIn);
        state = learned.state;
        report.learnStartSeconds = start / fs;
        report.learnSeconds = learned.frames / fs;
        report.learnWindowLufs = learned.windowLufs;

        // A learn over a short file wraps, so it hears the start again.
        if (frames < window)
            report.warnings.add ("IN is shorter than the learn (" + seconds (window / fs)
                                 + "), which heard it repeated from its start");
        if (learned.windowLufs < silentBelowLufs)
            report.warnings.add ("the learn window is silent (below -70 LUFS), so the gain went to its limit");
        // Checks the same wrapped frames the learn heard.
        if (peakOf (in.samples, start, learned.frames) >= 1.0f)
            report.warnings.add ("the learn window is clipped (sample peak at or above 0 dBFS): the loudness it "
                                 "measured, and so the gain, understate the unclipped programme");
    }
    else
    {
        report.stateIn = request.stateInFile.getFullPathName();
        // Given a state and no new learn, target and tone would change nothing, so the user is
        // told.
        if (settings.targetIndex || settings.toneIndex)
            report.warnings.add ("--target and --tone only act when learning; the gain and tilt come from "
                                 + report.stateIn + " (add --learn to learn anew)");
    }

    bool bypassWasOn = false;
    // The processor lives only long enough to read back its computed gain and tilt, its parameters
    // and its full state; it is released once the state is saved.
    auto processor = makeRenderProcessor (state, channels, fs, settings, bypassWasOn);
    if (processor == nullptr)
        return stop (juce::Result::fail (report.input + ": the plug-in refused " + juce::String (channels)
                                         + " channel(s) at " + juce::String (fs) + " Hz"));
    if (bypassWasOn)
        report.warnings.add ("the saved state had bypass on; the render ran with it off");

    report.gainDb = processor->computedGainDb.load();
    report.tiltDb = processor->computedTiltDb.load();
    const auto choice = [&] (const auto& list, const char* id, int byDefault)
    { return product::choice (list, static_cast<int> (parameterValue (*processor, id)), byDefault); };
    report.targetLufs = choice (product::targets, Params::target, product::defaultTarget).lufs;
    report.tone = choice (product::tones, Params::tone, product::defaultTone).name;
    report.intensity = parameterValue (*processor, Params::intensity);
    report.ceilingDb = parameterValue (*processor, Params::ceiling);
    // Gain and tilt are each warned about when they come within 0.001 of their limits.
    if (atLimit (report.gainDb, product::maxLearnedGainDb))
        report.warnings.add ("the learned gain sits at its limit of " + signedDb (report.gainDb)
                             + ": the programme is further from the target than the plug-in corrects");
    if (atLimit (report.tiltDb, product::maxLearnedTiltDb))
        report.warnings.add ("the learned tilt sits at its limit of " + signedDb (report.tiltDb)
                             + ": the spectral balance is further off than the plug-in corrects");

    juce::MemoryBlock baseState; // the learned state with every setting of this render
    processor->getStateInformation (baseState);
    processor.reset();

    LoopSettings loop;
    loop.targetLufs = report.targetLufs;
    loop.ceilingDb = report.ceilingDb;
    loop.clampGuardShare = request.clampGuardShare;
    // Only a fresh learn, not a single-learn request, lets the passes search for the gain;
    // otherwise the state is rendered once as it is.
    loop.adjust = report.newLearn && ! request.singleLearn;
    loop.blockSize = settings.blockSize;
    report.clampGuardShare = request.clampGuardShare;

    PendingOutput pending (request.out);
    {
        // Scoped so that the mastered buffer is freed once it has been written, before the checks.
        juce::AudioBuffer<float> audio (channels, frames);
        const auto mastered = master (in.samples, audio, fs, baseState, loop, stage (progress, 0.2, 0.9));
        outcome.state = mastered.state;
        report.passes = mastered.passes;
        report.chosenPass = mastered.chosen;
        report.out = mastered.final().out;
        // Without the search, the loop's own reason is replaced by the cause of the single render.
        const auto reason =
            loop.adjust ? mastered.reason : (request.singleLearn ? StopReason::oneRender : StopReason::savedState);
        report.stopReason = describe (reason);
        report.stopExplanation = explain (reason, loop);

        if (auto r = pending.write (audio, fs, in.bitsPerSample, stage (progress, 0.9, 1.0)); r.failed())
            return stop (r);
    }
    // The peak thread still reads IN's samples, so it is joined before they are freed.
    waitForInput();
    in.samples.setSize (0, 0);

    // For a lossy file this replaces report.out, so `reached` below judges the decoded audio.
    if (auto r = checkWritten (pending, report); r.failed())
        return stop (r);
    // With a -14 LUFS target, -14.4 counts as reached, and -14.6 does not.
    report.reached = std::abs (report.out.integratedLufs - report.targetLufs) <= reachedWithinLu;

    // OUT is committed before the state and presets, and only after its read-back passed.
    if (auto r = pending.commit (request.overwrite); r.failed())
        return stop (r);
    if (request.stateOut != juce::File())
        if (auto r = writeFileAtomically (request.stateOut, outcome.state, request.overwrite); r.failed())
            return stop (r);
    if (! request.presets.empty())
    {
        // One preset is built from the state's component chunk and written to every preset path.
        const auto preset = vst3Preset (componentChunk (outcome.state));
        for (const auto& file : request.presets)
        {
            if (auto r = writeFileAtomically (file, preset, request.overwrite); r.failed())
                return stop (r);
            report.presets.add (file.getFullPathName());
        }
    }

    // Covers everything from the path checks to the last preset.
    report.elapsedSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    return outcome;
}
} // namespace zor::host
