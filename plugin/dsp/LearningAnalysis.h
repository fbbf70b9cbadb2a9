#pragma once

#include "Biquad.h"
#include "LoudnessMeter.h"

#include <cstddef>
#include <cstdint>

namespace zor
{
// What a learn measures of the programme: its K-weighted loudness, and the
// energy of its low band (under 300 Hz) against its high band (over 3 kHz) in
// the mono mix. From them come the make-up gain toward a loudness target and
// the spectral tilt toward a tone.
class LearningAnalysis
{
public:
    // What the learned values aim at, and how far either may go.
    struct Goal
    {
        float targetLufs;
        float toneOffsetDb;
        float maxGainDb;
        float maxTiltDb;
    };

    struct Learned
    {
        float gainDb;
        float tiltDb;
        float heardLufs; // the loudness the gain was taken from, LoudnessMeter::noReading for none
    };

    // Allocates.
    void prepare (double sampleRate, size_t numChannels);

    // Forgets what was heard: a new learn starts.
    void reset() noexcept;

    // x1 is x0 again on a mono bus; channelCount is what the loudness hears.
    void process (const float* x0, const float* x1, size_t channelCount, size_t numSamples) noexcept;

    // The gain that takes the heard loudness to the target and the tilt that adds
    // the tone's offset to the heard balance, each held within its limit; and the
    // heard loudness itself, over every frame since the reset.
    Learned learned (const Goal& goal) const noexcept;

    // The low band's energy over the high band's in what was heard, in dB: the
    // balance a tilt of the same size would even out.
    float balanceDb() const noexcept;

private:
    Biquad lowBand, highBand;
    LoudnessMeter loudness;
    double lowEnergy = 0.0;
    double highEnergy = 0.0;
    int64_t samplesHeard = 0;
};
} // namespace zor
