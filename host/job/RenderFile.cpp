#include "job/RenderFile.h"

#include "audiofile/AudioInput.h"
#include "audiofile/MeasuredInput.h"
#include "bundle/Vst3Preset.h"
#include "job/SettledSettings.h"
#include "measure/Spectrum.h"
#include "measure/Timeline.h"
#include "offline/OfflineInstance.h"
#include "report/MasterPicture.h"

#include "Product.h"
#include "SavedState.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>
#include <memory>
#include <new>
#include <vector>

namespace zor::host
{
namespace
{
// What the reader made of samples that are no numbers.
constexpr const char* readAsSilence = " are not numbers (NaN or infinite); they were read as silence";

// Silence by the absolute gate of BS.1770.
constexpr float silentBelowLufs = -70.0f;

// Maps each stage's own 0..1 onto its share of the whole job.
ProgressFn stage (const ProgressFn& overall, double from, double to)
{
    if (! overall)
        return {};
    return [overall, from, to] (double fraction) { overall (from + (to - from) * fraction); };
}

juce::String describeFormat (const juce::String& formatName, int bits, bool floatingPoint, bool written)
{
    const auto name = formatName.upToFirstOccurrenceOf (" file", false, true);
    if (name.containsIgnoreCase ("ogg"))
        return written ? name + " VBR quality " + juce::String (oggQualityIndex / 10.0, 1) : name;
    // 32 bits are either, and a render may turn one into the other.
    const auto kind = bits == 32 ? (floatingPoint ? " float" : " integer") : "";
    return name + " " + juce::String (bits) + "-bit" + kind;
}

// The passes held the render under the ceiling; the encoding moved its peaks over.
void reportEncodedOvers (const SettledSettings& settled, RenderReport& report)
{
    report.stopReason += ", then over the ceiling as encoded";
    report.stopExplanation += "; as encoded, OUT's true peak is " + juce::String (report.out.truePeakDbtp, 2)
        + " dBTP, over the " + juce::String (settled.ceilingDb, 1) + " dBTP ceiling in "
        + juce::String (report.out.overs) + (report.out.overs == 1 ? " over" : " overs")
        + ": a lower --ceiling leaves the encoding room";
}

// OUT's header reads back with every frame. A lossy format is measured again as
// decoded, since its encoding moves the peaks; a lossless one holds the render's
// samples to within its rounding, so the figures measured on the render stand.
// Whether OUT reached the target is told by those figures.
juce::Result measureWritten (const PendingOutput& pending, const SettledSettings& settled, RenderReport& report)
{
    const auto& file = pending.file();
    const auto fail = [&report] (const juce::String& why)
    { return juce::Result::fail (report.output + ": the written file " + why); };
    std::unique_ptr<juce::AudioFormatReader> reader (audioFormats().createReaderFor (file));
    if (reader == nullptr)
        return fail ("does not read back");
    if (reader->lengthInSamples != report.frames || static_cast<int> (reader->numChannels) != report.channels)
        return fail ("holds " + juce::String (reader->lengthInSamples) + " frames instead of "
                     + juce::String (report.frames));
    report.outputFormat =
        describeFormat (reader->getFormatName(), pending.bitsWritten(), reader->usesFloatingPointData, true);
    const auto lossy = reader->getFormatName().containsIgnoreCase ("ogg");
    reader.reset();
    if (lossy)
    {
        AudioInput written;
        MeasuredInput measured;
        MeasureOptions options;
        options.ceilingDb = static_cast<double> (settled.ceilingDb);
        if (auto r = written.open (file); r.failed())
            return fail ("does not read back (" + r.getErrorMessage() + ")");
        if (auto r = measured.read (written, options, false); r.failed())
            return fail ("does not read back (" + r.getErrorMessage() + ")");
        report.out = measured.programme();
        auto peaks = measured.truePeak();
        report.out.take (std::move (peaks));
        if (report.out.overs > 0)
            reportEncodedOvers (settled, report);
    }
    report.reached = std::abs (report.out.integratedLufs - settled.targetLufs) <= reachedWithinLu;
    return juce::Result::ok();
}

bool atLimit (float value, float limit) { return std::abs (value) >= limit - 1e-3f; }

juce::String signedDb (float value) { return (value >= 0.0f ? "+" : "") + juce::String (value, 0) + " dB"; }

juce::String seconds (double s) { return juce::String (s, 2) + " s"; }

// REF is only read: it is neither IN nor a file the render writes (also through a link).
juce::Result checkReference (const RenderRequest& request)
{
    if (request.reference == nullptr)
        return juce::Result::ok();
    const auto& ref = request.reference->file;
    const auto refused = [&ref] (const juce::String& what, const juce::File& file)
    {
        return juce::Result::fail (ref.getFullPathName() + ": is the same file as " + what + " "
                                   + file.getFullPathName() + "; give another reference");
    };
    if (sameFile (ref, request.in))
        return refused ("the input", request.in);
    if (sameFile (ref, request.out))
        return refused ("the output", request.out);
    std::vector<juce::File> sides (request.presets.begin(), request.presets.end());
    sides.push_back (request.stateOut);
    sides.push_back (request.plot);
    for (const auto& side : sides)
        if (side != juce::File() && sameFile (ref, side))
            return refused ("a file the render writes,", side);
    return juce::Result::ok();
}

// Every file the render will write can be written, and no two of them are one.
juce::Result checkPaths (const RenderRequest& request)
{
    if (auto r = checkInputPath (request.in); r.failed())
        return r;
    if (auto r = checkReference (request); r.failed())
        return r;
    if (auto r = checkOutputPath (request.in, request.out, request.overwrite); r.failed())
        return r;
    if (request.stateOut != juce::File())
    {
        if (request.stateOut == request.out)
            return juce::Result::fail (request.stateOut.getFullPathName()
                                       + ": cannot hold both the audio and the saved state");
        if (auto r = checkTargetPath (request.in, request.stateOut, request.overwrite); r.failed())
            return r;
    }
    for (const auto& preset : request.presets)
    {
        if (preset == request.out || preset == request.stateOut)
            return juce::Result::fail (preset.getFullPathName()
                                       + ": cannot hold both the preset and another of the render's files");
        if (auto r = checkTargetPath (request.in, preset, request.overwrite); r.failed())
            return r;
    }
    if (request.plot != juce::File())
    {
        if (request.plot == request.out || request.plot == request.stateOut
            || std::find (request.presets.begin(), request.presets.end(), request.plot) != request.presets.end())
            return juce::Result::fail (request.plot.getFullPathName()
                                       + ": cannot hold both the picture and another of the render's files");
        if (auto r = checkTargetPath (request.in, request.plot, request.overwrite); r.failed())
            return r;
    }
    return juce::Result::ok();
}

// IN as the steps after its read know it: what it holds, and from a new learn
// on, the frames the learn heard, from its start (wrapping at IN's end).
struct LearnInput
{
    AudioFileInfo info;
    juce::AudioBuffer<float> window;
};

// The frames a learn from `start` plays: whole blocks until its analysis ends,
// IN repeated from its start where it is shorter, as a loop plays it.
juce::Result readLearnWindow (AudioInput& input, int start, int blockSize, juce::AudioBuffer<float>& window)
{
    const auto& info = input.info();
    const auto blocks = static_cast<int> (std::ceil (product::learnSeconds * info.sampleRate / blockSize)) + 2;
    window.setSize (info.channels, blocks * blockSize);
    for (int done = 0; done < window.getNumSamples();)
    {
        const auto from = (start + done) % info.frames;
        const auto run = std::min (window.getNumSamples() - done, info.frames - from);
        if (auto r = input.read (window, done, from, run); r.failed())
            return r;
        done += run;
    }
    return juce::Result::ok();
}

// The report's account of IN as read.
void describeInput (const RenderRequest& request, const AudioFileInfo& in, RenderReport& report)
{
    report.input = request.in.getFullPathName();
    report.output = request.out.getFullPathName();
    report.sampleRate = in.sampleRate;
    report.channels = in.channels;
    report.frames = in.frames;
    report.inputFormat = describeFormat (in.formatName, in.bitsPerSample, in.floatingPoint, false);
    report.blockSize = request.settings.blockSize;
    report.warnings.addArray (in.warnings);
    if (in.nonFiniteSamples > 0)
        report.warnings.add (juce::String (in.nonFiniteSamples) + " samples of IN" + readAsSilence);
}

// What the report tells of REF before the learn; REF's loudness becomes the
// target unless --target gave one, and the state saves the choice nearest it.
void describeReference (const Reference& reference, RenderRequest& request, SettledSettings& settled,
                        RenderReport& report)
{
    auto& ref = report.reference.emplace();
    ref.path = reference.file.getFullPathName();
    ref.sampleRate = reference.audio.sampleRate;
    ref.channels = reference.audio.samples.getNumChannels();
    ref.figures = reference.figures;
    ref.balanceDb = reference.balanceDb;
    settled.targetFromReference = ! request.settings.targetIndex.has_value();
    ref.targetFromReference = settled.targetFromReference;
    if (settled.targetFromReference)
        request.settings.targetIndex = nearestTarget (reference.figures.integratedLufs);
    for (const auto& w : reference.audio.warnings)
        report.warnings.add ("the reference " + ref.path + ": " + w);
    if (reference.audio.nonFiniteSamples > 0)
        report.warnings.add ("the reference " + ref.path + ": " + juce::String (reference.audio.nonFiniteSamples)
                             + " samples" + readAsSilence);
}

// A new learn from the loudest stretch of IN (or where --learn-at says), or the
// saved state as it is: `state` is what the render starts from.
juce::Result learnOrKeep (const RenderRequest& request, AudioInput& input, int loudestStart, SettledSettings& settled,
                          RenderReport& report, juce::MemoryBlock& state, LearnInput& in)
{
    const auto fs = in.info.sampleRate;
    const auto frames = in.info.frames;
    const auto& settings = request.settings;

    state = request.stateIn;
    settled.newLearn = request.stateIn.isEmpty() || request.forceLearn || request.learnAtSeconds.has_value()
        || request.reference != nullptr;
    if (! settled.newLearn)
    {
        report.stateIn = request.stateInFile.getFullPathName();
        return juce::Result::ok();
    }

    const auto window = learnWindowFrames (fs, settings.blockSize);
    auto start = loudestStart;
    if (request.learnAtSeconds)
    {
        const auto length = static_cast<double> (frames) / fs;
        if (*request.learnAtSeconds >= length)
            return juce::Result::fail (request.in.getFullPathName() + ": --learn-at "
                                       + seconds (*request.learnAtSeconds) + " is past its end (" + seconds (length)
                                       + ")");
        start = static_cast<int> (std::lround (*request.learnAtSeconds * fs));
    }
    const auto latest = std::max (0, frames - window);
    // The processor takes whole blocks, a little more than the learn itself.
    if (start > latest)
    {
        if (request.learnAtSeconds)
            report.warnings.add ("the learn window was moved back to " + seconds (latest / fs)
                                 + " so that it ends with the file");
        start = latest;
    }

    if (auto r = readLearnWindow (input, start, settings.blockSize, in.window); r.failed())
        return r;
    auto learner = OfflineInstance::linkedIn (in.info.channels, fs, settings.blockSize);
    jassert (learner != nullptr); // IN was read as mono or stereo
    if (! request.stateIn.isEmpty())
        learner->restoreState (request.stateIn);
    learner->apply (settings);
    const auto learned = learner->learn (in.window, 0);
    state = learned.state;
    settled.learnStart = start;
    settled.learnFrames = learned.frames;
    settled.learnWindowLufs = learned.windowLufs;
    report.learnStartSeconds = start / fs;
    report.learnSeconds = learned.frames / fs;
    report.learnWindowLufs = learned.windowLufs;
    if (report.reference)
    {
        report.reference->windowStart = start;
        report.reference->windowFrames = learned.frames;
    }

    if (frames < window)
        report.warnings.add ("IN is shorter than the learn (" + seconds (window / fs)
                             + "), which heard it repeated from its start");
    if (learned.windowLufs < silentBelowLufs)
        report.warnings.add ("the learn window is silent (below -70 LUFS), so the gain went to its limit");
    if (in.window.getMagnitude (0, learned.frames) >= 1.0f)
        report.warnings.add ("the learn window is clipped (sample peak at or above 0 dBFS): the loudness it "
                             "measured, and so the gain, understate the unclipped programme");
    return juce::Result::ok();
}

// A value as a state stored it, however far out: "+100 dB", "-1e+06 dB".
juce::String storedDb (double value)
{
    char text[32];
    std::snprintf (text, sizeof text, "%+.4g dB", value);
    return text;
}

// The ceiling the user asked for: --ceiling; else the one the state remembers as
// asked, where the render that saved it lowered its "ceiling" under it; else its
// "ceiling". The passes only ever lower the parameter, so an asked one under it
// (or out of its range) is no render's. A new learn's passes start from it again.
float askedCeiling (const RenderRequest& request, const std::optional<SavedState>& state, OfflineInstance& instance,
                    bool newLearn)
{
    const auto used = instance.parameter (Params::ceiling);
    const auto stored = state ? state->askedCeilingDb() : std::nullopt;
    if (request.settings.ceilingDb || ! stored)
        return used;
    const auto asked = static_cast<float> (*stored);
    if (! (asked >= used && asked <= product::ceilingDbtp.max))
        return used;
    if (newLearn)
    {
        RenderSettings settings;
        settings.ceilingDb = asked;
        instance.apply (settings);
    }
    return asked;
}

// A learned value at its limit; or, in a saved state used as it is, beyond it,
// where the processor held it at the limit: the state was damaged or edited.
void warnOfLimits (const std::optional<SavedState>& state, const SettledSettings& settled, RenderReport& report)
{
    struct Learned
    {
        double stored;
        const char* name;
        float value, limit;
        const char* atLimit;
    };
    for (const auto& v :
         { Learned { state ? state->storedGainDb() : 0.0, "gain", settled.gainDb, product::maxLearnedGainDb,
                     "the programme is further from the target than the plug-in corrects" },
           Learned { state ? state->storedTiltDb() : 0.0, "tilt", settled.tiltDb, product::maxLearnedTiltDb,
                     "the spectral balance is further off than the plug-in corrects" } })
    {
        if (! settled.newLearn && std::abs (v.stored) > v.limit)
            report.warnings.add (juce::String ("the saved state's learned ") + v.name + " of " + storedDb (v.stored)
                                 + " is beyond what a learn gives (" + signedDb (-v.limit) + " to " + signedDb (v.limit)
                                 + "); it was held at " + signedDb (v.value));
        else if (atLimit (v.value, v.limit))
            report.warnings.add (juce::String ("the learned ") + v.name + " sits at its limit of " + signedDb (v.value)
                                 + ": " + v.atLimit);
    }
}

// The learned gain toward REF's loudness (or --target's) and the tilt toward its
// band balance, into `settled`; `instance` holds every other setting of the render.
void learnTowardReference (const RenderRequest& request, const LearnInput& in, SettledSettings& settled,
                           RenderReport& report, OfflineInstance& instance)
{
    auto& processor = instance.linked();
    const auto& reference = *request.reference;
    auto& ref = *report.reference;
    ref.savedTargetLufs = settled.targetLufs;
    if (settled.targetFromReference)
        settled.targetLufs = static_cast<float> (reference.figures.integratedLufs);
    // As the plug-in's learn computes it, from the same meter over the same window.
    settled.gainDb = std::clamp (settled.targetLufs - settled.learnWindowLufs, -product::maxLearnedGainDb,
                                 product::maxLearnedGainDb);

    // The window renders run with every setting the render runs with. The tilt
    // acts scaled by the intensity; a tilt of IN's balance less REF's would take
    // IN's window to REF's balance if the shelves were the bands.
    const auto state =
        SavedState (processor.apvts.copyState()).withLearnedGain (settled.gainDb).withLearnedTilt (settled.tiltDb);
    const auto inBalanceDb = bandBalanceDb (in.window, in.info.sampleRate, 0, settled.learnFrames);
    ref.inBalanceDb = inBalanceDb;
    const auto acting = std::max (settled.intensity / 100.0f, 0.1f);
    const auto match =
        matchTilt (in.window, in.info.sampleRate, 0, settled.learnFrames, state,
                   (inBalanceDb - reference.balanceDb) / acting, reference.balanceDb, request.settings.blockSize);
    settled.tiltDb = match.tiltDb;
    ref.tiltRenders = match.renders;
    ref.tiltAtLimit = atLimit (match.tiltDb, product::maxLearnedTiltDb)
        && std::abs (match.balanceDb - reference.balanceDb) > balanceAimDb;
}

// The state with every setting of this render and bypass off, as `base`, and
// what it holds in `settled`. Without a new learn, --target and --tone do not
// act: the state's gain and tilt were learned for its own target and tone, and
// OUT is judged against that target.
juce::Result settleState (const RenderRequest& request, const LearnInput& in, const juce::MemoryBlock& state,
                          SettledSettings& settled, RenderReport& report, juce::MemoryBlock& base)
{
    const auto channels = in.info.channels;
    auto settings = request.settings;
    if (! settled.newLearn)
    {
        settings.targetIndex.reset();
        settings.toneIndex.reset();
    }
    auto instance = OfflineInstance::linkedIn (channels, in.info.sampleRate, settings.blockSize);
    if (instance == nullptr)
        return juce::Result::fail (request.in.getFullPathName() + ": the plug-in refused " + juce::String (channels)
                                   + " channel(s) at " + juce::String (in.info.sampleRate) + " Hz");
    instance->restoreState (state);
    instance->apply (settings);
    if (instance->switchBypassOff())
        report.warnings.add ("the saved state had bypass on; the render ran with it off");

    auto& processor = instance->linked();
    const auto choice = [&] (const auto& list, const char* id, int byDefault)
    { return product::choice (list, static_cast<int> (instance->parameter (id)), byDefault); };
    settled.gainDb = processor.computedGainDb.load();
    settled.tiltDb = processor.computedTiltDb.load();
    settled.targetLufs = choice (product::targets, Params::target, product::defaultTarget).lufs;
    settled.tone = choice (product::tones, Params::tone, product::defaultTone).name;
    settled.intensity = instance->parameter (Params::intensity);
    const auto saved = SavedState::parse (state.getData(), state.getSize()).state;
    settled.ceilingDb = askedCeiling (request, saved, *instance, settled.newLearn);
    const auto& limiter =
        product::choice (product::limiterModes, static_cast<int> (instance->parameter (Params::limiter)),
                         product::classicLimiter);
    settled.limiterMode = static_cast<int> (&limiter - product::limiterModes.data());
    if (! settled.newLearn && (request.settings.targetIndex || request.settings.toneIndex))
        report.warnings.add ("--target and --tone act only with a new learn: the gain and tilt of "
                             + request.stateInFile.getFullPathName() + " were learned for its own target ("
                             + juce::String (settled.targetLufs, 0) + " LUFS) and tone (" + settled.tone
                             + "), which stay, and OUT is judged against that target (add --learn to learn anew)");
    if (request.reference != nullptr)
        learnTowardReference (request, in, settled, report, *instance);
    warnOfLimits (saved, settled, report);

    // Carried by the plug-in, which plays by "ceiling" alone; read back by a later render.
    base = SavedState (processor.apvts.copyState())
               .withAskedCeiling (settled.ceilingDb)
               .withLearnedGain (settled.gainDb)
               .withLearnedTilt (settled.tiltDb)
               .write();
    return juce::Result::ok();
}

// What the render settled on, as the report tells it.
void describeSettled (const SettledSettings& settled, RenderReport& report)
{
    report.newLearn = settled.newLearn;
    report.targetLufs = settled.targetLufs;
    report.tone = settled.tone;
    report.intensity = settled.intensity;
    report.ceilingDb = settled.ceilingDb;
    report.limiterMode = product::limiterModes[static_cast<size_t> (settled.limiterMode)].word;
    report.gainDb = settled.gainDb;
    report.tiltDb = settled.tiltDb;
}

// What each whole-file pass's OUT is heard by besides the passes' own meters:
// the writer, and for a picture or a reference the meters and the window they
// need. Each pass starts them afresh; the last pass's are the kept one's.
class OutputHearers
{
public:
    OutputHearers (PendingOutput& file, const AudioFileInfo& inInfo, bool forPicture, const SettledSettings& settled,
                   bool forReference)
        : pending (file)
        , in (inInfo)
        , picture (forPicture)
        , windowStart (forReference ? settled.learnStart : 0)
        , windowFrames (forReference ? settled.learnFrames : 0)
    {
    }

    PassOutput passOutput()
    {
        PassOutput output;
        output.begin = [this]
        {
            failure = juce::Result::ok();
            if (picture)
            {
                const auto seconds = in.frames / in.sampleRate + 1.0;
                timelineMeter.emplace (in.sampleRate, in.channels, seconds, true);
                spectrumMeter.emplace (in.sampleRate, in.channels, in.frames);
            }
            window.setSize (in.channels, windowFrames);
            return pending.open (in.sampleRate, in.channels, in.bitsPerSample);
        };
        output.takes.push_back (
            [this] (const Chunk& c)
            {
                if (failure.wasOk())
                    failure = pending.append (c.channels(), c.frames);
            });
        if (picture || windowFrames > 0)
            output.takes.push_back ([this] (const Chunk& c) { hearForPicture (c); });
        output.end = [this]
        {
            const auto closed = pending.close();
            if (picture)
            {
                outTimeline = timelineMeter->finish();
                outSpectrum = spectrumMeter->finish();
            }
            return failure.failed() ? failure : closed;
        };
        return output;
    }

    Timeline outTimeline;
    BandSpectrum outSpectrum;
    juce::AudioBuffer<float> window; // OUT's frames over the learn's window, wrapping as it does

private:
    void hearForPicture (const Chunk& c)
    {
        if (picture)
        {
            timelineMeter->add (c.channels(), c.frames);
            spectrumMeter->add (c.channels(), c.frames);
        }
        // OUT's frame n is the window's frame n - start, and again a lap of IN later.
        for (int64_t lap = 0; lap * in.frames - windowStart < windowFrames; ++lap)
        {
            const auto offset = lap * in.frames - windowStart;
            const auto from = std::max<int64_t> (c.start + offset, 0);
            const auto to = std::min<int64_t> (c.start + c.frames + offset, windowFrames);
            for (int ch = 0; ch < in.channels && to > from; ++ch)
                window.copyFrom (ch, static_cast<int> (from), c.audio, ch, static_cast<int> (from - offset - c.start),
                                 static_cast<int> (to - from));
        }
    }

    PendingOutput& pending;
    const AudioFileInfo in;
    const bool picture;
    const int windowStart, windowFrames;
    juce::Result failure = juce::Result::ok();
    std::optional<TimelineMeter> timelineMeter;
    std::optional<SpectrumMeter> spectrumMeter;
};

// The passes toward the target from `base` (or its one render), streamed from
// IN to `hearers`, which write the kept one; `state` is the state it ran with.
juce::Result renderAndWrite (const RenderRequest& request, AudioInput& input, const MeasuredInput& measured,
                             const juce::MemoryBlock& base, const SettledSettings& settled, OutputHearers& hearers,
                             RenderReport& report, juce::MemoryBlock& state, const ProgressFn& rendering)
{
    LoopSettings loop;
    loop.targetLufs = settled.targetLufs;
    loop.ceilingDb = settled.ceilingDb;
    loop.limiterMode = settled.limiterMode;
    loop.clampGuardShare = request.clampGuardShare;
    loop.limiterGuardShare = request.limiterGuardShare;
    loop.adjust = settled.newLearn && ! request.singleLearn;
    loop.estimate = ! request.fullPasses;
    loop.blockSize = request.settings.blockSize;
    report.clampGuardShare = request.clampGuardShare;
    report.limiterGuardShare = loop.limiterMode == product::truePeakLimiter ? request.limiterGuardShare : 0.0;

    PassInput in;
    in.sampleRate = input.info().sampleRate;
    in.channels = input.info().channels;
    in.frames = input.info().frames;
    in.read = [&input] (juce::AudioBuffer<float>& into, int at, int64_t start, int count)
    { return input.read (into, at, start, count); };
    in.stepEnergies = measured.stepEnergies();
    in.stepFrames = measured.stepFrames();

    auto output = hearers.passOutput();
    LoopOutcome mastered;
    if (auto r = master (in, base, loop, output, mastered, rendering); r.failed())
        return r;
    state = mastered.state;
    report.estimates = mastered.estimates;
    report.passes = mastered.passes;
    report.chosenPass = mastered.chosen;
    report.out = mastered.final().out;
    const auto reason =
        loop.adjust ? mastered.reason : (request.singleLearn ? StopReason::oneRender : StopReason::savedState);
    report.stopReason = describe (reason);
    report.stopExplanation = explain (reason, loop, mastered.final());
    return juce::Result::ok();
}

// The picture of the master: IN and OUT over time and in spectrum, and the figures.
MasterPicture drawMaster (const RenderRequest& request, const MeasuredInput& in, const OutputHearers& out,
                          const SettledSettings& settled, const RenderReport& report)
{
    MasterPictureData data;
    data.title = request.in.getFileName() + "  >  " + request.out.getFileName();
    data.caption = captionOf (report);
    data.seconds = report.seconds();
    data.targetLufs = settled.targetLufs;
    data.ceilingDbtp = settled.ceilingDb;
    data.inIntegratedLufs = report.in.integratedLufs;
    data.outIntegratedLufs = report.out.integratedLufs;
    data.overSeconds = report.out.overSeconds;
    data.limiterTrace = report.final().limiterTrace;
    data.traceSeconds = traceSeconds;
    data.in = in.timeline();
    data.inSpectrum = in.spectrum();
    if (request.reference != nullptr)
    {
        const auto& ref = request.reference->audio;
        data.referenceSpectrum = measureBandSpectrum (ref.samples, ref.sampleRate);
        data.referenceName = request.reference->file.getFileName();
        data.targetIsReference = settled.targetFromReference;
    }
    data.out = out.outTimeline;
    data.outSpectrum = out.outSpectrum;
    return MasterPicture (std::move (data));
}

// The saved state, the presets and the picture, each written beside its name.
juce::Result writeSideFiles (const RenderRequest& request, const juce::MemoryBlock& state,
                             const std::optional<MasterPicture>& picture,
                             std::vector<std::unique_ptr<PendingOutput>>& written)
{
    const auto write = [&written] (const juce::File& file, const juce::MemoryBlock& data)
    {
        written.push_back (std::make_unique<PendingOutput> (file));
        return written.back()->write (data);
    };
    if (request.stateOut != juce::File())
        if (auto r = write (request.stateOut, state); r.failed())
            return r;
    if (! request.presets.empty())
    {
        juce::MemoryBlock preset;
        if (auto made = vst3Preset (componentChunk (state), preset); made.failed())
            return juce::Result::fail (request.presets.front().getFullPathName() + ": " + made.getErrorMessage());
        for (const auto& file : request.presets)
            if (auto r = write (file, preset); r.failed())
                return r;
    }
    if (picture)
    {
        juce::MemoryBlock png;
        if (! encodeMasterPicture (*picture, png))
            return juce::Result::fail (request.plot.getFullPathName() + ": the picture could not be encoded");
        if (auto r = write (request.plot, png); r.failed())
            return r;
    }
    return juce::Result::ok();
}

// OUT, the saved state, the presets and the picture under their names, in that
// order, once every one of them is written: until OUT's rename a failure leaves
// nothing behind, and after it the failure says what was written.
juce::Result commitOutputs (const RenderRequest& request, PendingOutput& pending, const juce::MemoryBlock& state,
                            const std::optional<MasterPicture>& picture, RenderReport& report)
{
    std::vector<std::unique_ptr<PendingOutput>> sides;
    if (auto r = writeSideFiles (request, state, picture, sides); r.failed())
        return r;
    if (auto r = pending.commit (request.overwrite); r.failed())
        return r;
    juce::StringArray committed { request.out.getFullPathName() };
    for (const auto& side : sides)
    {
        if (auto r = side->commit (request.overwrite); r.failed())
            return juce::Result::fail (r.getErrorMessage() + "; only " + committed.joinIntoString (", ")
                                       + (committed.size() == 1 ? " was" : " were") + " written");
        committed.add (side->destination().getFullPathName());
    }
    for (const auto& file : request.presets)
        report.presets.add (file.getFullPathName());
    if (picture)
        report.plot = request.plot.getFullPathName();
    return juce::Result::ok();
}

// Check the paths, read and measure IN, learn (or keep a saved state), settle the
// state, render the passes and write OUT, measure what was written, commit the files.
juce::Result renderSteps (const RenderRequest& asked, const ProgressFn& progress, RenderOutcome& outcome)
{
    auto request = asked;
    if (! request.settings.limiterIndex)
        request.settings.limiterIndex = defaultLimiter (request);
    auto& report = outcome.report;
    if (auto r = checkPaths (request); r.failed())
        return r;
    SettledSettings settled;
    if (request.reference != nullptr)
        describeReference (*request.reference, request, settled, report);

    AudioInput input;
    if (auto r = input.open (request.in); r.failed())
        return r;
    input.keepDecodedUpTo (request.memoryBytes);
    MeasuredInput measured;
    MeasureOptions options;
    options.findLoudestSeconds = product::learnSeconds;
    const auto forPicture = request.plot != juce::File();
    if (auto r = measured.read (input, options, forPicture, stage (progress, 0.0, 0.2)); r.failed())
        return r;
    describeInput (request, input.info(), report);
    report.in = measured.programme();
    report.in.take (TruePeakFigures (measured.truePeak()));

    LearnInput in { input.info(), {} };
    juce::MemoryBlock learned, base;
    if (auto r = learnOrKeep (request, input, report.in.loudestStart, settled, report, learned, in); r.failed())
        return r;
    if (auto r = settleState (request, in, learned, settled, report, base); r.failed())
        return r;
    describeSettled (settled, report);

    PendingOutput pending (request.out);
    OutputHearers hearers (pending, input.info(), forPicture, settled, report.reference.has_value());
    if (auto r = renderAndWrite (request, input, measured, base, settled, hearers, report, outcome.state,
                                 stage (progress, 0.2, 1.0));
        r.failed())
        return r;
    if (report.reference)
        report.reference->outBalanceDb = bandBalanceDb (hearers.window, input.info().sampleRate, 0, settled.learnFrames);

    if (auto r = measureWritten (pending, settled, report); r.failed())
        return r;
    std::optional<MasterPicture> picture;
    if (forPicture)
        picture.emplace (drawMaster (request, measured, hearers, settled, report));
    return commitOutputs (request, pending, outcome.state, picture, report);
}
} // namespace

int learnWindowFrames (double sampleRate, int blockSize)
{
    const auto frames = static_cast<int> (product::learnSeconds * sampleRate);
    return (frames + blockSize - 1) / blockSize * blockSize;
}

bool passesTowardTarget (const RenderRequest& request)
{
    return ! request.singleLearn
        && (request.stateIn.isEmpty() || request.forceLearn || request.learnAtSeconds.has_value()
            || request.reference != nullptr);
}

std::optional<int> defaultLimiter (const RenderRequest& request)
{
    return passesTowardTarget (request) ? std::optional<int> (product::truePeakLimiter) : std::nullopt;
}

RenderOutcome renderFile (const RenderRequest& request, const ProgressFn& progress)
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    RenderOutcome outcome;
    // One file too big for the memory fails alone; a batch's others still render.
    try
    {
        outcome.result = renderSteps (request, progress, outcome);
    }
    catch (const std::bad_alloc&)
    {
        const auto& r = outcome.report;
        outcome.result = juce::Result::fail (
            request.in.getFullPathName() + ": not enough memory to render it"
            + (r.frames > 0 ? " (" + juce::String (r.frames) + " frames, " + juce::String (r.channels) + " channel(s))"
                            : juce::String()));
    }
    if (outcome.result.wasOk())
        outcome.report.elapsedSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    return outcome;
}
} // namespace zor::host
