#pragma once

#include "InterSampleDetector.h"
#include "MovingAverage.h"

#include <cstddef>
#include <vector>

namespace zor
{
struct Limiter;

// Look-ahead limiter that holds the true peak, not only the samples, under its
// ceiling: its detector reads the waveform between samples. Each frame's gain
// is the least any frame of the look-ahead needs, held until that frame has
// passed and then released as the classic limiter releases; a moving average
// over most of the look-ahead turns each step into a straight ramp that is
// complete a few frames before the peak arrives. Same delay as the classic
// limiter, so switching never moves the audio in time.
class TruePeakLimiter
{
public:
    // Allocates. Sizes every line for two channels, whatever the count.
    void prepare (double sampleRate, size_t channelCount);

    // Unchanged settings skip their pow and exp calls.
    void configure (float ceilingDb) noexcept;

    // In place over the first two channels given; a further one is left as it
    // is. A bus that grew without a new prepare is still limited in step.
    void process (float* const* channels, size_t channelCount, size_t numSamples) noexcept;

    // The same for a run of at most maxRun frames (x1 null on one channel, both
    // null on none); gains, when given, receives each frame's gain.
    void processRun (float* x0, float* x1, size_t count, float* gains) noexcept;

    static constexpr size_t maxRun = 64;

    size_t getLatencySamples() const noexcept { return delayLength; }
    bool isPrepared() const noexcept { return delayLength != 0 && delayLines[0].size() == delayLength; }
    float currentGain() const noexcept { return gain; }

    // Continues where a classic limiter left off when the mode changes between
    // blocks: its delay line (so the audio goes on without a gap) and its gain.
    // What it already holds has not been through this detector; the final clamp
    // keeps those few milliseconds under the ceiling.
    void takeOver (const Limiter& classic) noexcept;

    // Hands the delay line and the gain back the other way.
    void handOver (Limiter& classic) const noexcept;

    // A second channel that comes back after one-channel blocks takes the first
    // one's past, as if the two had been one all along.
    void followChannelZero() noexcept;

    // Frames of gain ramp before a peak and frames of hold after its detection.
    size_t rampLength() const noexcept { return smooth.length(); }
    size_t holdLength() const noexcept { return held.size(); }

private:
    void detect (const float* x0, const float* x1, size_t count, float* targets) noexcept;

    double sampleRate = 48000.0;
    size_t delayLength = 0;
    size_t writePos = 0;
    float ceilingGain = 1.0f;
    float aim = 1.0f; // a hair under the ceiling, for the roundings after it
    float releaseCoeff = 0.99f;
    float configuredCeilingDb = 1.0f; // above any legal ceiling
    double configuredRate = 0.0;
    float gain = 1.0f; // the averaged gain the last frame was given

    InterSampleDetector detector;
    std::vector<float> delayLines[2];

    // The least target over the hold: a running minimum within the current
    // stretch of held.size() frames and the minima to the end of the previous one.
    std::vector<float> held, suffix;
    size_t heldPos = 0;
    float prefix = 1.0f;

    float envelope = 1.0f; // the held target, released
    MovingAverage smooth; // turns each step of the envelope into a ramp
};
} // namespace zor
