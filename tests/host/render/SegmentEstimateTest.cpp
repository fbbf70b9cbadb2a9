#include "render/SegmentEstimate.h"

#include "measure/GatedLoudness.h"
#include "offline/OfflineInstance.h"

#include "support/Programmes.h"

#include "Params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <map>
#include <memory>
#include <tuple>

namespace
{
using namespace zor::host;
using namespace zor::test;

constexpr double fs = 22050.0;
constexpr double programmeSeconds = 75.0;

// A song's shape: a quiet intro, loud choruses around a breakdown, a bright
// bridge and a fading outro, so that the gate and the compressor's level-
// dependent work both matter. Each section keeps its own level and character.
juce::AudioBuffer<float> song (double rate)
{
    struct Section
    {
        Character character;
        double seconds, lufs;
    };
    const Section sections[] = { { Character::sustained, 12.0, -32.0 },  { Character::dense, 18.0, -11.0 },
                                 { Character::percussive, 12.0, -22.0 }, { Character::bright, 7.0, -17.0 },
                                 { Character::dense, 18.0, -10.0 },      { Character::sustained, 8.0, -27.0 } };
    juce::AudioBuffer<float> audio (2, 0);
    for (const auto& s : sections)
    {
        const auto part = programme (s.character, s.seconds, rate, s.lufs);
        const auto at = audio.getNumSamples();
        audio.setSize (2, at + part.getNumSamples(), true);
        for (int ch = 0; ch < 2; ++ch)
            audio.copyFrom (ch, at, part, ch, 0, part.getNumSamples());
    }
    return audio;
}

// What a read of IN gives, here from the whole buffer.
InputSteps stepsOf (const juce::AudioBuffer<float>& audio, double rate)
{
    GatedLoudness loudness (rate, audio.getNumChannels());
    loudness.process (audio.getArrayOfReadPointers(), audio.getNumSamples());
    InputSteps steps;
    steps.sampleRate = rate;
    steps.channels = audio.getNumChannels();
    steps.frames = audio.getNumSamples();
    steps.stepFrames = loudness.stepFrames();
    for (int i = 0; i < loudness.steps(); ++i)
        steps.energies.push_back (loudness.stepEnergy (i));
    return steps;
}

// Reads from the buffer, counting the frames asked for.
ReadFrames readerOf (const juce::AudioBuffer<float>& audio, int64_t* framesRead = nullptr)
{
    return [&audio, framesRead] (int64_t start, juce::AudioBuffer<float>& into)
    {
        const auto n = into.getNumSamples();
        if (start < 0 || start + n > audio.getNumSamples())
            return juce::Result::fail ("past the end");
        for (int ch = 0; ch < into.getNumChannels(); ++ch)
            into.copyFrom (ch, 0, audio, ch, static_cast<int> (start), n);
        if (framesRead != nullptr)
            *framesRead += n;
        return juce::Result::ok();
    };
}

// A learn on the loudest 1.5 s, as a render learns, toward the default target.
juce::MemoryBlock learnedState (const juce::AudioBuffer<float>& audio, const InputSteps& steps, int limiterMode)
{
    const auto window = static_cast<size_t> (std::lround (zor::product::learnSeconds * 10.0));
    size_t loudest = 0;
    double best = -1.0;
    for (size_t i = 0; i + window <= steps.energies.size(); ++i)
    {
        double sum = 0.0;
        for (size_t j = i; j < i + window; ++j)
            sum += steps.energies[j];
        if (sum > best)
            best = sum, loudest = i;
    }
    auto instance = OfflineInstance::linkedIn (audio.getNumChannels(), steps.sampleRate, 512);
    instance->setParameter (Params::limiter, static_cast<float> (limiterMode));
    return instance->learn (audio, static_cast<int> (loudest) * steps.stepFrames).state;
}

struct Whole
{
    double lufs = 0.0, truePeakDbtp = 0.0;
    double limiterShare = 0.0, clampedShare = 0.0;
};

// The whole file rendered as master() renders a pass, measured by libebur128.
Whole renderWhole (const juce::AudioBuffer<float>& audio, double rate, const juce::MemoryBlock& state)
{
    auto instance = OfflineInstance::linkedIn (audio.getNumChannels(), rate, 512);
    instance->restoreState (state);
    const auto clamp = std::pow (10.0f, instance->parameter (Params::ceiling) / 20.0f);
    juce::AudioBuffer<float> out (audio.getNumChannels(), audio.getNumSamples());
    RenderActivity activity;
    instance->render (audio, out, {}, &activity);
    Whole w;
    w.lufs = integratedLufs (out, rate);
    w.truePeakDbtp = truePeakDbtp (out, rate);
    w.limiterShare = activity.total.limiterShareBeyond (limiterGuardDepth);
    int64_t clamped = 0;
    for (int ch = 0; ch < out.getNumChannels(); ++ch)
        for (int i = 0; i < out.getNumSamples(); ++i)
            clamped += std::abs (out.getSample (ch, i)) >= clamp ? 1 : 0;
    w.clampedShare = static_cast<double> (clamped) / (static_cast<double> (out.getNumSamples()) * out.getNumChannels());
    return w;
}

struct Programme
{
    juce::String name;
    juce::AudioBuffer<float> audio;
    InputSteps steps;
    SegmentEstimate estimate;
};

// The generated programmes, each made and read once for every test here.
const std::vector<std::unique_ptr<Programme>>& programmes()
{
    static const auto made = []
    {
        std::vector<std::unique_ptr<Programme>> list;
        const auto add = [&] (juce::String name, juce::AudioBuffer<float> audio)
        {
            auto p = std::make_unique<Programme>();
            p->name = std::move (name);
            p->audio = std::move (audio);
            p->steps = stepsOf (p->audio, fs);
            const auto read = p->estimate.read (p->steps, readerOf (p->audio));
            EXPECT_TRUE (read.wasOk()) << read.getErrorMessage();
            list.push_back (std::move (p));
        };
        add ("dense", programme (Character::dense, programmeSeconds, fs, -11.0));
        add ("percussive", programme (Character::percussive, programmeSeconds, fs, -20.0));
        add ("sustained", programme (Character::sustained, programmeSeconds, fs, -18.0));
        add ("bright", programme (Character::bright, programmeSeconds, fs, -16.0));
        add ("song", song (fs));
        return list;
    }();
    return made;
}

const char* modeName (int mode) { return zor::product::limiterModes[static_cast<size_t> (mode)].word; }

// Each programme at gains from under the learned one to well past it, where
// the limiter works hard, in both modes: the prediction against the whole
// render, measured independently. The true peak is the segments' largest, so
// it may fall short of the whole file's, never pass it.
TEST (SegmentEstimate, PredictsTheWholeRendersLoudnessAndTruePeak)
{
    const float offsetsDb[] = { -4.0f, 6.0f, 14.0f };
    const int modes[] = { zor::product::classicLimiter, zor::product::truePeakLimiter };
    juce::String table =
        "\nprogramme   limiter    gain   LUFS pred/whole    dBTP pred/whole    limiter>1dB %   clamped %"
        "       cost\n";
    for (const auto& p : programmes())
        for (const auto mode : modes)
        {
            const auto base = learnedState (p->audio, p->steps, mode);
            LoopSettings settings;
            settings.limiterMode = mode;
            for (const auto offset : offsetsDb)
            {
                auto probe = OfflineInstance::linkedIn (2, fs, 512);
                probe->restoreState (base);
                const auto gainDb = std::clamp (probe->linked().computedGainDb.load() + offset,
                                                -zor::product::maxLearnedGainDb, zor::product::maxLearnedGainDb);
                const auto state = stateWith (base, gainDb, settings.ceilingDb);

                const auto predicted = p->estimate.predict (state, settings);
                const auto whole = renderWhole (p->audio, fs, state);
                const auto predictedClamped =
                    static_cast<double> (predicted.clampedSamples) / static_cast<double> (p->estimate.samples());
                const auto row = p->name.paddedRight (' ', 12) + juce::String (modeName (mode)).paddedRight (' ', 11)
                    + juce::String (gainDb, 1).paddedRight (' ', 7)
                    + (juce::String (predicted.out.integratedLufs, 2) + " / " + juce::String (whole.lufs, 2))
                          .paddedRight (' ', 19)
                    + (juce::String (predicted.out.truePeakDbtp, 2) + " / " + juce::String (whole.truePeakDbtp, 2))
                          .paddedRight (' ', 19)
                    + (juce::String (100.0 * predicted.activity.limiterShareBeyond (limiterGuardDepth), 1) + " / "
                       + juce::String (100.0 * whole.limiterShare, 1))
                          .paddedRight (' ', 16)
                    + (juce::String (100.0 * predictedClamped, 4) + " / "
                       + juce::String (100.0 * whole.clampedShare, 4))
                          .paddedRight (' ', 16)
                    + juce::String (static_cast<double> (p->estimate.renderedFrames()) / p->audio.getNumSamples(), 3)
                    + "\n";
                table << row;
                SCOPED_TRACE (row.toStdString());
                EXPECT_EQ (predicted.gainDb, gainDb);
                EXPECT_NEAR (predicted.out.integratedLufs, whole.lufs, aimLu);
                // Near the ceiling the limiter bounds every peak, the classic one with
                // what it lets through between samples, which differs from peak to
                // peak: the segments, a quarter of these files, missed the largest
                // by up to 0.7 dB. Far under it, the largest of a quarter of the
                // samples may miss the whole's by a dB or two.
                const auto shortfall = whole.truePeakDbtp - predicted.out.truePeakDbtp;
                EXPECT_GE (shortfall, -0.05) << "the segments' true peak passes the whole file's";
                EXPECT_LE (shortfall, whole.truePeakDbtp >= settings.ceilingDb - 1.0 ? 0.8 : 2.0);
                // The guards' figures: the time the limiter spends deep within 3 points
                // (the guard stops at 15), and neither figure on the other side of its
                // guard when the whole file is clearly on one side.
                const auto predictedShare = predicted.activity.limiterShareBeyond (limiterGuardDepth);
                EXPECT_NEAR (predictedShare, whole.limiterShare, 0.03);
                for (const auto& [pred, real, guard] :
                     { std::tuple { predictedShare, whole.limiterShare, settings.limiterGuardShare },
                       std::tuple { predictedClamped, whole.clampedShare, settings.clampGuardShare } })
                {
                    if (real > 2.0 * guard)
                    {
                        EXPECT_GT (pred, guard);
                    }
                    if (real < 0.5 * guard)
                    {
                        EXPECT_LT (pred, guard);
                    }
                }
            }
        }
    std::cout << table;
}

// The search on predicted passes, toward a streaming and a loud target in both
// modes; its choice rendered whole lands where a reached target is called
// reached, or, stopped short by a limit, under the target.
TEST (SegmentEstimate, ChoosesAGainThatReachesTheTargetWhenRenderedWhole)
{
    const double targets[] = { zor::product::targets[0].lufs, zor::product::targets[2].lufs };
    const int modes[] = { zor::product::classicLimiter, zor::product::truePeakLimiter };
    juce::String table =
        "\nprogramme   limiter    target  passes  gain    LUFS pred/whole    dBTP pred/whole    reason\n";
    for (const auto& p : programmes())
        for (const auto mode : modes)
        {
            const auto base = learnedState (p->audio, p->steps, mode);
            for (const auto target : targets)
            {
                LoopSettings settings;
                settings.limiterMode = mode;
                settings.targetLufs = target;
                const auto search = estimateGain (p->estimate, base, settings);
                ASSERT_FALSE (search.passes.empty());
                const auto& chosen = search.passes[search.chosen];
                const auto whole = renderWhole (p->audio, fs, search.state);
                const auto row = p->name.paddedRight (' ', 12) + juce::String (modeName (mode)).paddedRight (' ', 11)
                    + juce::String (target, 0).paddedRight (' ', 8)
                    + juce::String (static_cast<int> (search.passes.size())).paddedRight (' ', 8)
                    + juce::String (search.gainDb, 2).paddedRight (' ', 8)
                    + (juce::String (chosen.out.integratedLufs, 2) + " / " + juce::String (whole.lufs, 2))
                          .paddedRight (' ', 19)
                    + (juce::String (chosen.out.truePeakDbtp, 2) + " / " + juce::String (whole.truePeakDbtp, 2))
                          .paddedRight (' ', 19)
                    + describe (search.reason) + "\n";
                table << row;
                SCOPED_TRACE (row.toStdString());
                EXPECT_EQ (chosen.gainDb, search.gainDb);
                EXPECT_EQ (chosen.ceilingDb, search.ceilingDb);
                EXPECT_LE (search.passes.size(), static_cast<size_t> (maxPasses));
                EXPECT_NEAR (chosen.out.integratedLufs, whole.lufs, aimLu);
                if (search.reason == StopReason::targetReached)
                    EXPECT_NEAR (whole.lufs, target, reachedWithinLu);
                else
                    EXPECT_LT (whole.lufs, target) << "stopped short, never past";
            }
        }
    std::cout << table;
}

// A file shorter than a segment is heard whole, from its start to what its last
// samples ring into, as the whole render hears it; mono goes the same way.
TEST (SegmentEstimate, HearsAShortFileWhole)
{
    for (const auto channels : { 1, 2 })
    {
        SCOPED_TRACE (juce::String (channels) + " channel(s)");
        const auto stereo = programme (Character::percussive, 2.0, fs, -16.0);
        juce::AudioBuffer<float> audio (channels, stereo.getNumSamples());
        for (int ch = 0; ch < channels; ++ch)
            audio.copyFrom (ch, 0, stereo, ch, 0, stereo.getNumSamples());
        const auto steps = stepsOf (audio, fs);
        SegmentEstimate estimate;
        int64_t framesRead = 0;
        ASSERT_TRUE (estimate.read (steps, readerOf (audio, &framesRead)).wasOk());
        EXPECT_EQ (framesRead, estimate.renderedFrames());
        EXPECT_GE (framesRead, audio.getNumSamples()) << "the whole file, once at least";

        LoopSettings settings;
        const auto state =
            stateWith (learnedState (audio, steps, zor::product::classicLimiter), 15.0f, settings.ceilingDb);
        const auto predicted = estimate.predict (state, settings);
        const auto whole = renderWhole (audio, fs, state);
        EXPECT_NEAR (predicted.out.integratedLufs, whole.lufs, 0.05);
        EXPECT_NEAR (predicted.out.truePeakDbtp, whole.truePeakDbtp, 0.05);
        EXPECT_NEAR (predicted.activity.limiterShareBeyond (limiterGuardDepth), whole.limiterShare, 0.01);
    }
}

// A long file is never read whole: only its segments, whose length does not
// grow with the file's.
TEST (SegmentEstimate, ReadsOnlyItsSegmentsOfALongFile)
{
    constexpr double rate = 8000.0;
    const auto minute = programme (Character::dense, 60.0, rate, -14.0);
    juce::AudioBuffer<float> audio (2, 20 * minute.getNumSamples());
    audio.clear();
    for (int m = 0; m < 20; ++m)
        for (int ch = 0; ch < 2; ++ch)
            audio.addFrom (ch, m * minute.getNumSamples(), minute, ch, 0, minute.getNumSamples(),
                           m % 4 == 3 ? 0.1f : 1.0f);
    SegmentEstimate estimate;
    int64_t framesRead = 0;
    ASSERT_TRUE (estimate.read (stepsOf (audio, rate), readerOf (audio, &framesRead)).wasOk());
    EXPECT_EQ (framesRead, estimate.renderedFrames());
    // However long the file: at most maxSegments of 3 s with their pre-rolls, and the onset's.
    EXPECT_LT (framesRead, static_cast<int64_t> (100.0 * rate))
        << estimate.segmentCount() << " segments, " << framesRead << " of " << audio.getNumSamples() << " frames";
    for (size_t i = 1; i < estimate.chosen().size(); ++i)
    {
        const auto& a = estimate.chosen()[i - 1];
        const auto& b = estimate.chosen()[i];
        EXPECT_TRUE (a.peakOnly || b.peakOnly || a.firstStep + a.steps <= b.firstStep) << "segments overlap";
    }
}

// Nothing to hear, or nothing to read.
TEST (SegmentEstimate, SaysWhenThereIsNothingToEstimate)
{
    juce::AudioBuffer<float> silence (2, static_cast<int> (10.0 * fs));
    silence.clear();
    const auto steps = stepsOf (silence, fs);
    {
        SegmentEstimate estimate;
        ASSERT_TRUE (estimate.read (steps, readerOf (silence)).wasOk());
        LoopSettings settings;
        auto instance = OfflineInstance::linkedIn (2, fs, 512);
        juce::MemoryBlock state;
        ASSERT_TRUE (instance->saveState (state).wasOk());
        const auto search = estimateGain (estimate, state, settings);
        EXPECT_EQ (search.reason, StopReason::silent);
        EXPECT_EQ (search.passes.size(), 1u);
        EXPECT_TRUE (std::isinf (search.passes[0].out.integratedLufs));
    }

    const auto failing = [] (int64_t, juce::AudioBuffer<float>&) { return juce::Result::fail ("unreadable"); };
    auto tooMany = steps;
    tooMany.channels = 6;
    auto tooLong = steps;
    tooLong.frames = steps.frames / 2;
    auto fractionalRate = steps;
    fractionalRate.sampleRate = fs + 0.5;
    const std::tuple<const char*, InputSteps, ReadFrames, const char*> refusals[] = {
        { "a read that fails", stepsOf (programme (Character::dense, 10.0, fs, -14.0), fs), failing, "unreadable" },
        { "more than two channels", tooMany, readerOf (silence), "channels" },
        { "more steps than frames", tooLong, readerOf (silence), "steps" },
        { "a rate the meter refuses", fractionalRate, readerOf (silence), "rate" },
    };
    for (const auto& [name, in, read, reason] : refusals)
    {
        SCOPED_TRACE (name);
        SegmentEstimate estimate;
        const auto result = estimate.read (in, read);
        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains (reason)) << result.getErrorMessage();
        EXPECT_EQ (estimate.segmentCount(), 0u);
    }
}
} // namespace

namespace
{
// A whole render's figures as the passes measure them, for a correction to take.
PassFigures figuresOf (const Whole& whole, int64_t frames, int channels)
{
    PassFigures f;
    f.out.integratedLufs = whole.lufs;
    f.out.truePeakDbtp = whole.truePeakDbtp;
    f.activity.frames = static_cast<uint64_t> (frames);
    f.activity.limiterFramesBeyond[limiterGuardDepth] =
        static_cast<uint64_t> (std::llround (whole.limiterShare * static_cast<double> (frames)));
    f.clampedSamples = std::llround (whole.clampedShare * static_cast<double> (frames * channels));
    return f;
}
} // namespace

// What a whole render showed the estimate missing at one gain, it misses by
// about as much a dB further, where the corrected search may go next: there
// the corrected prediction is as close to the whole render as the plain one, or
// closer; the true peak, which the segments can only understate, much closer.
TEST (SegmentEstimate, ACorrectionFromOneWholeRenderHoldsNearIt)
{
    juce::String table = "\nprogramme   gain   dBTP plain/corrected/whole   LUFS plain/corrected/whole\n";
    int corrected = 0;
    for (const auto& p : programmes())
    {
        const auto mode = zor::product::classicLimiter;
        const auto base = learnedState (p->audio, p->steps, mode);
        LoopSettings settings;
        settings.limiterMode = mode;
        auto probe = OfflineInstance::linkedIn (2, fs, 512);
        probe->restoreState (base);
        const auto learnedDb = probe->linked().computedGainDb.load();
        const auto at = [&] (float offsetDb)
        {
            return stateWith (base,
                              std::clamp (learnedDb + offsetDb, -zor::product::maxLearnedGainDb,
                                          zor::product::maxLearnedGainDb),
                              settings.ceilingDb);
        };
        const auto taken = at (12.0f);
        const auto correction = PassCorrection().then (
            p->estimate.predict (taken, settings),
            figuresOf (renderWhole (p->audio, fs, taken), p->audio.getNumSamples(), p->audio.getNumChannels()));
        for (const auto offset : { 13.0f })
        {
            const auto state = at (offset);
            const auto plain = p->estimate.predict (state, settings);
            const auto fixed = correction.applied (plain);
            const auto whole = renderWhole (p->audio, fs, state);
            table += p->name.paddedRight (' ', 12) + juce::String (offset, 0).paddedRight (' ', 7)
                + (juce::String (plain.out.truePeakDbtp, 2) + " / " + juce::String (fixed.out.truePeakDbtp, 2) + " / "
                   + juce::String (whole.truePeakDbtp, 2))
                      .paddedRight (' ', 29)
                + juce::String (plain.out.integratedLufs, 2) + " / " + juce::String (fixed.out.integratedLufs, 2)
                + " / " + juce::String (whole.lufs, 2) + "\n";
            const auto plainPeakMiss = std::abs (plain.out.truePeakDbtp - whole.truePeakDbtp);
            const auto fixedPeakMiss = std::abs (fixed.out.truePeakDbtp - whole.truePeakDbtp);
            EXPECT_LE (fixedPeakMiss, std::max (plainPeakMiss, 0.1)) << p->name << " at +" << offset << " dB";
            if (plainPeakMiss > 0.2)
            {
                EXPECT_LT (fixedPeakMiss, 0.5 * plainPeakMiss) << p->name << " at +" << offset << " dB";
                ++corrected;
            }
            EXPECT_LE (std::abs (fixed.out.integratedLufs - whole.lufs),
                       std::max (std::abs (plain.out.integratedLufs - whole.lufs), 0.1))
                << p->name << " at +" << offset << " dB";
        }
    }
    std::cout << table;
    EXPECT_GT (corrected, 0) << "no programme's true peak was understated enough to show the correction at work";
}
