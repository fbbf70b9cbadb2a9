#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace zor
{
// Look-ahead peak limiter for up to two channels. The detector sees each sample
// lookaheadSamples before it is heard, estimates the peak between samples from
// the last four, and ramps the gain down in time; a hard clamp at the ceiling
// catches what the ramp cannot reach, so no output sample exceeds it. The true
// peak between samples can: the estimate sees four points, not the waveform.
struct Limiter
{
    double sampleRate = 48000.0;
    size_t numChannels = 2;
    size_t lookaheadSamples = 96;
    size_t writePos = 0;
    float attackStep = 0.01f;
    float gain = 1.0f;
    float ceilingGain = 1.0f;
    float releaseCoeff = 0.99f;
    std::vector<float> delayLines[2];
    float peakHistory[4] = {};

    // The settings' sources as of the last configure(): unchanged, the pow and
    // exp calls are skipped.
    float configuredCeilingDb = 1.0f; // above any legal ceiling
    double configuredRate = 0.0;

    // Allocates. Both delay lines are sized whatever the channel count, so a
    // later block can never index an empty one.
    void prepare (double newSampleRate, size_t channelCount);

    void configure (float ceilingDb) noexcept;

    // In place over the first two channels given, whatever numChannels was
    // prepared for (both delay lines are always sized): a bus that grew without
    // a new prepare is still limited, every channel in step. Any further
    // channel is left as it is.
    void process (float* const* channels, size_t channelCount, size_t numSamples) noexcept;

    size_t getLatencySamples() const noexcept { return lookaheadSamples; }

    // 2 ms at the rate, at least 8 frames: both limiters' look-ahead, and so
    // the plug-in's latency whichever mode it is in.
    static size_t lookaheadAt (double sampleRate) noexcept
    {
        return static_cast<size_t> (std::max (0.002 * sampleRate, 8.0));
    }

    // The pieces process() is made of, for a caller that runs them inside a loop
    // of its own. Frames go in runs of at most maxRun: first the detector's
    // targets for the whole run, then one step per frame.
    static constexpr size_t maxRun = 64;

    // False until prepare() has sized the delay; nothing may run before.
    bool isPrepared() const noexcept
    {
        return lookaheadSamples != 0 && delayLines[0].size() == lookaheadSamples
            && delayLines[1].size() == lookaheadSamples;
    }

    // The gain each frame of a run aims at. x1 is null on one channel, and both
    // are null on none; the peak history moves on by count.
    void targetsFor (const float* x0, const float* x1, size_t count, float* targets) noexcept;

    // The gain's recurrence and the delay, held in locals for the length of a loop.
    struct Cursor
    {
        float gain;
        size_t pos;
        float ceiling, step, release;
        size_t length;
        float* lines[2];

        // A linear fall that can reach 0 within the look-ahead, so sustained
        // overs are met before they leave the delay; a smooth rise afterwards.
        // Both are computed and one is chosen: the choice flips too often for a
        // branch to be predicted.
        void follow (float target) noexcept
        {
            const auto falling = std::max (gain - step, target);
            const auto rising = target - (target - gain) * release;
            gain = gain > target ? falling : rising;
        }

        // Frame in, the frame from lookaheadSamples ago out, gained and clamped.
        float exchange (size_t channel, float x) noexcept
        {
            const auto delayed = lines[channel][pos];
            lines[channel][pos] = x;
            return std::max (std::min (delayed * gain, ceiling), -ceiling);
        }

        void advance() noexcept
        {
            if (++pos == length) // cheaper than a modulo's division on every sample
                pos = 0;
        }
    };

    Cursor cursor() noexcept
    {
        return { gain,
                 writePos,
                 ceilingGain,
                 attackStep,
                 releaseCoeff,
                 lookaheadSamples,
                 { delayLines[0].data(), delayLines[1].data() } };
    }

    void keep (const Cursor& c) noexcept
    {
        gain = c.gain;
        writePos = c.pos;
    }
};
} // namespace zor
