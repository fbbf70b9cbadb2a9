#pragma once

#include "AnalysisTap.h"
#include "BiquadPair.h"
#include "ChainActivity.h"
#include "Compressor.h"
#include "LinearRamp.h"
#include "Limiter.h"
#include "LoudnessMeter.h"
#include "TruePeakLimiter.h"

#include <cstddef>

namespace zor
{
// What the processor does to the audio once the learned values are known: tilt
// shelves, make-up gain, compressor, limiter (classic, or the one that holds the
// true peak), and the output's loudness meter, whose limited frames also go to
// the spectrum view's tap. Always made for two lanes, so a block may bring one
// channel or two, whatever came before.
class OutputChain
{
public:
    // Allocates. Clears every stage's state but the shelves', which run on
    // across a new prepare as across a new tilt, and the gain, which jumps to
    // its target.
    void prepare (double sampleRate, double gainRampSeconds);

    bool isPrepared() const noexcept
    {
        return limiter.isPrepared() && truePeak.isPrepared() && outputMeter.isPrepared();
    }

    // Once per block, before process(). intensity is a fraction 0…1 and scales
    // the learned gain and tilt; a gain of -100 dB or less is silence. A change
    // of limiter hands the look-ahead over, so the audio goes on in time.
    void configure (float intensity, float learnedGainDb, float learnedTiltDb, float ceilingDb,
                    bool holdTruePeak = false) noexcept;

    // In place over x0 and, when channels is 2, x1 (else ignored; may be null).
    // The limited frames' mono mix goes to the tap.
    void process (float* x0, float* x1, size_t channels, size_t numSamples, AnalysisTap& tap) noexcept;

    // The meter alone, over audio left as it is (bypass).
    void meterOnly (const float* x0, const float* x1, size_t channels, size_t numSamples) noexcept;

    // A block that passed without the chain: nothing done for its frames.
    void rest (size_t numSamples) noexcept
    {
        activity = ChainActivity {};
        activity.frames = numSamples;
    }

    float shortTermLufs() const noexcept { return outputMeter.shortTermLufs(); }

    // What the last block's compressor and limiter did (nothing, when it was
    // only metered or passed by).
    const ChainActivity& lastActivity() const noexcept { return activity; }
    size_t latencySamples() const noexcept { return limiter.getLatencySamples(); }

private:
    template <size_t channels>
    void run (float* x0, float* x1, size_t numSamples, AnalysisTap& tap) noexcept;
    void designTilt (float tiltDb) noexcept;
    void followChannelZero() noexcept;

    double sampleRate = 48000.0;
    BiquadPair tiltLowShelf; // lane c filters channel c
    BiquadPair tiltHighShelf;
    float designedTiltDb = 0.0f; // the tilt the shelves' coefficients are for
    LinearRamp gain { 1.0f };
    Compressor compressor;
    Limiter limiter;
    TruePeakLimiter truePeak;
    bool truePeakMode = false;
    LoudnessMeter outputMeter;
    ChainActivity activity;
    float depthGains[ChainActivity::depthsDb.size()] {}; // the limiter's gain at each depth
    size_t lastChannels = 2; // of the last block processed
};
} // namespace zor
