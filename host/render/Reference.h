#pragma once

#include "audiofile/AudioFiles.h"
#include "measure/LoudnessFigures.h"

#include "SavedState.h"

#include <memory>

// A reference track to master toward: its integrated loudness becomes the
// target and its band balance the tilt's aim, both as the plug-in's learn hears
// a programme.
namespace zor::host
{
struct Reference
{
    juce::File file;
    AudioFile audio; // decoded whole: its spectrum is drawn beside IN's and OUT's
    LoudnessFigures figures; // with the true peak
    // Over REF's whole length: the energies add up, so its loud parts weigh most
    // and a quiet intro little, and no single stretch (a fill, a break) decides.
    float balanceDb = 0.0f;
};

// REF read as any IN is (format, damage, channels, rate) and measured; refused,
// in one line that names it, where it has no loudness to aim at.
juce::Result readReference (const juce::File& file, Reference& reference);

// The same, read once for every file of a run to share.
juce::Result readSharedReference (const juce::File& file, std::shared_ptr<const Reference>& reference);

// The balance the plug-in's learn hears in `frames` frames from `start`, at the
// audio's own rate (wrapping at its end, as a learn of a short file does).
float bandBalanceDb (const juce::AudioBuffer<float>& audio, double sampleRate, int start, int frames);

// The "target" choice nearest a loudness: what a state saves, since the plug-in
// has no other.
int nearestTarget (double lufs);

// The tilt toward a band balance, and where it came to.
struct TiltMatch
{
    float tiltDb = 0.0f;
    float balanceDb = 0.0f; // of the window rendered with that tilt
    int renders = 0;
};

// Within this, a window's balance counts as REF's; tilts closer than it are one.
inline constexpr float balanceAimDb = 0.1f;
inline constexpr float balanceReachedWithinDb = 0.5f;

// The learned tilt (within its limit) at which IN's `frames` frames from `start`,
// rendered through the chain that `state` sets up, have the balance `aimDb`: the
// shelves are not the learn's bands, and the compressor and limiter follow, so
// the tilt is found by a few secant steps on short renders of that window,
// starting from `firstTiltDb`.
TiltMatch matchTilt (const juce::AudioBuffer<float>& in, double sampleRate, int start, int frames,
                     const SavedState& state, float firstTiltDb, float aimDb, int blockSize);
} // namespace zor::host
