/*
 * Reads a reference track and measures what a learn would aim at: its integrated loudness, which
 * must clear the absolute gate, and its band balance over the whole file. bandBalanceDb feeds a
 * fresh LearningAnalysis a stretch of frames, wrapping at the buffer's end. nearestTarget maps a
 * loudness onto the product's fixed target list. matchTilt renders one window at a time through a
 * restored processor, each with a different learned tilt, and moves the tilt toward a balance by
 * secant steps until it is close enough or the render budget is spent.
 */
#include "render/Reference.h"

#include "dsp/LearningAnalysis.h"
#include "offline/OfflineInstance.h"

#include "Product.h"

#include <algorithm>
#include <cmath>

namespace zor::host
{
namespace
{
// Silence by the absolute gate of BS.1770.
constexpr double silentBelowLufs = -70.0;
// Counts the first render too, so matchTilt makes at most three secant steps.
constexpr int maxTiltRenders = 4;

// Copies `frames` frames from `start`, wrapping modulo the length: with 100 frames, start 90 and
// 20 frames, it takes 90..99 and then 0..9. The audio must not be empty.
juce::AudioBuffer<float> windowOf (const juce::AudioBuffer<float>& audio, int start, int frames)
{
    const auto total = audio.getNumSamples();
    juce::AudioBuffer<float> window (audio.getNumChannels(), frames);
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < frames; ++i)
            window.setSample (ch, i, audio.getSample (ch, (start + i) % total));
    return window;
}
} // namespace

juce::Result readReference (const juce::File& file, Reference& reference)
{
    reference.file = file;
    if (auto r = readAudioFile (file, reference.audio); r.failed())
        return r;
    const auto& audio = reference.audio;
    reference.figures = measureLoudness (audio.samples, audio.sampleRate);
    // The negated test also refuses a NaN figure, not just a figure below -70.
    if (! (reference.figures.integratedLufs >= silentBelowLufs))
        return juce::Result::fail (file.getFullPathName()
                                   + ": has no loudness to master toward (silent, below -70 LUFS integrated, or "
                                     "shorter than the 0.4 s a loudness block takes)");
    reference.balanceDb = bandBalanceDb (audio.samples, audio.sampleRate, 0, audio.samples.getNumSamples());
    return juce::Result::ok();
}

juce::Result readSharedReference (const juce::File& file, std::shared_ptr<const Reference>& reference)
{
    // Builds into a fresh object and hands it over only on success, so on failure `reference`
    // keeps what it held.
    auto read = std::make_shared<Reference>();
    if (auto r = readReference (file, *read); r.failed())
        return r;
    reference = std::move (read);
    return juce::Result::ok();
}

float bandBalanceDb (const juce::AudioBuffer<float>& audio, double sampleRate, int start, int frames)
{
    const auto channels = audio.getNumChannels();
    // Each call prepares and resets its own analysis at the audio's rate and channel count, so no
    // earlier call leaves anything in it.
    zor::LearningAnalysis analysis;
    analysis.prepare (sampleRate, static_cast<size_t> (channels));
    analysis.reset();
    const auto total = audio.getNumSamples();
    // An empty buffer returns a reset analysis's balance; this also keeps the modulo below from
    // dividing by zero.
    if (total == 0)
        return analysis.balanceDb();
    const auto* x0 = audio.getReadPointer (0);
    // Mono audio passes channel 0 as both inputs.
    const auto* x1 = audio.getReadPointer (channels > 1 ? 1 : 0);
    // In runs up to the end of the buffer, then again from its start.
    for (int done = 0; done < frames;)
    {
        // With 100 frames, start 90 and 150 frames, the runs are 10 from 90, 100 from 0, then 40
        // from 0.
        const auto from = (start + done) % total;
        const auto run = std::min (frames - done, total - from);
        analysis.process (x0 + from, x1 + from, static_cast<size_t> (channels), static_cast<size_t> (run));
        done += run;
    }
    return analysis.balanceDb();
}

int nearestTarget (double lufs)
{
    // Ties keep the earlier index, since only a strictly closer target replaces it.
    int best = 0;
    for (int i = 1; i < static_cast<int> (product::targets.size()); ++i)
        if (std::abs (product::targets[static_cast<size_t> (i)].lufs - lufs)
            < std::abs (product::targets[static_cast<size_t> (best)].lufs - lufs))
            best = i;
    return best;
}

TiltMatch matchTilt (const juce::AudioBuffer<float>& in, double sampleRate, int start, int frames,
                     const SavedState& state, float firstTiltDb, float aimDb, int blockSize)
{
    const auto limit = product::maxLearnedTiltDb;
    const auto window = windowOf (in, start, frames);
    juce::AudioBuffer<float> rendered (window.getNumChannels(), frames);
    // Each probe restores a fresh instance from the state with the tilt under test, so no earlier
    // probe's processor state carries over; every probe writes into the same `rendered`.
    const auto balanceAt = [&] (float tilt)
    {
        auto instance = OfflineInstance::linkedIn (window.getNumChannels(), sampleRate, blockSize);
        instance->restoreState (state.withLearnedTilt (tilt).write());
        instance->render (window, rendered);
        return bandBalanceDb (rendered, sampleRate, 0, frames);
    };

    TiltMatch match;
    match.tiltDb = std::clamp (firstTiltDb, -limit, limit);
    match.balanceDb = balanceAt (match.tiltDb);
    match.renders = 1;
    // The balance falls by about a dB for each dB of tilt, less where the compressor takes some back.
    auto slope = -1.0f;
    while (match.renders < maxTiltRenders && std::abs (match.balanceDb - aimDb) > balanceAimDb)
    {
        // A secant step: with slope -1 and a balance 2 dB above the aim at tilt 0, next is 0 + 2 /
        // 1 = +2 dB, then clamped to the limit.
        const auto next = std::clamp (match.tiltDb + (match.balanceDb - aimDb) / -slope, -limit, limit);
        // A clamped step that moves the tilt by under 0.001 dB would only render the same thing
        // again.
        if (std::abs (next - match.tiltDb) < 1.0e-3f)
            break; // at the limit, pressing further
        const auto balance = balanceAt (next);
        ++match.renders;
        // A slope near zero or the wrong way would throw the next step far.
        const auto measured = (balance - match.balanceDb) / (next - match.tiltDb);
        // Only a slope steeper than -0.05 dB per dB replaces the one held; otherwise the previous
        // slope is kept.
        const auto learnt = measured < -0.05f;
        if (learnt)
            slope = measured;
        // The closer of the two stays; a step that missed further is tried again only with a slope it taught.
        if (std::abs (balance - aimDb) <= std::abs (match.balanceDb - aimDb))
        {
            match.tiltDb = next;
            match.balanceDb = balance;
        }
        else if (! learnt)
            break;
    }
    return match;
}
} // namespace zor::host
