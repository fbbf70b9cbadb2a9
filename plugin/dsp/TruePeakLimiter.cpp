#include "TruePeakLimiter.h"

#include "Limiter.h"
#include "TimeConstant.h"

#include <algorithm>
#include <cmath>

namespace zor
{
namespace
{
// The output frames on either side of a detected point that must already carry
// its gain: the interpolation of a meter weighs them most.
constexpr size_t guardFrames = 6;

// A twentieth of a dB under the ceiling: where BS.1770's interpolator and the
// detector's disagree (near the rate's half, around an abrupt start or stop),
// the meter may read that much more; the float roundings after the gain stay
// far inside it too.
constexpr float aimBelowCeiling = 0.99426f; // -0.05 dB

// suffix[k] = the least of held[k] to held[n - 1]; suffix[n] stays 1. In
// stretches of eight that need not wait for each other, then one carry per
// stretch from the right: the frame after a round needs suffix[1] at once, and
// a single chain of n minima would hold it up for hundreds of cycles.
void suffixMinima (const float* held, float* suffix, size_t n) noexcept
{
    constexpr size_t stretch = 8;
    for (size_t start = 0; start < n; start += stretch)
    {
        const auto end = std::min (start + stretch, n);
        auto least = 1.0f;
        for (size_t k = end; k-- > start;)
            suffix[k] = least = std::min (least, held[k]);
    }
    auto carry = 1.0f;
    for (size_t start = (n - 1) / stretch * stretch;; start -= stretch)
    {
        const auto end = std::min (start + stretch, n);
        const auto first = suffix[start];
        for (size_t k = start; k < end; ++k)
            suffix[k] = std::min (suffix[k], carry);
        carry = std::min (first, carry);
        if (start == 0)
            break;
    }
}
} // namespace

void TruePeakLimiter::prepare (double newSampleRate, size_t)
{
    sampleRate = newSampleRate;
    delayLength = Limiter::lookaheadAt (sampleRate);

    // A point after input frame n is known lag frames later and is heard
    // delayLength frames after n; the gain must be down guardFrames before it
    // and stay down guardFrames after it.
    const auto lag = InterSampleDetector::latency;
    const auto reach = lag + guardFrames;
    const auto ramp = delayLength > reach ? delayLength - reach + 1 : 1;
    const auto hold = delayLength + guardFrames + 2 > lag ? delayLength + guardFrames + 2 - lag : 1;

    for (auto& line : delayLines)
        line.assign (delayLength, 0.0f);
    held.assign (hold, 1.0f);
    suffix.assign (hold + 1, 1.0f);
    smooth.prepare (ramp, 1.0f);

    detector.reset();
    writePos = heldPos = 0;
    prefix = envelope = gain = 1.0f;
}

void TruePeakLimiter::configure (float ceilingDb) noexcept
{
    if (ceilingDb != configuredCeilingDb)
    {
        ceilingGain = std::pow (10.0f, ceilingDb / 20.0f);
        aim = ceilingGain * aimBelowCeiling;
        configuredCeilingDb = ceilingDb;
    }
    if (sampleRate != configuredRate)
    {
        releaseCoeff = onePoleCoefficient (0.1, sampleRate);
        configuredRate = sampleRate;
    }
}

// Each frame's target: the gain that brings the largest point found after the
// input frame the detector's latency back, on any channel, down to the aim.
void TruePeakLimiter::detect (const float* x0, const float* x1, size_t count, float* targets) noexcept
{
    float peaks[maxRun];
    detector.process (x0, x1, count, peaks);
    const auto target = aim;
    for (size_t i = 0; i < count; ++i)
        targets[i] = peaks[i] > target ? target / peaks[i] : 1.0f;
}

void TruePeakLimiter::processRun (float* x0, float* x1, size_t count, float* gains) noexcept
{
    float targets[maxRun], own[maxRun];
    auto* const frameGains = gains != nullptr ? gains : own;
    detect (x0, x1, count, targets);

    // Locals: the stores into the lines could otherwise change any member.
    const auto holdLength = held.size();
    auto* const heldLine = held.data();
    const auto* const suffixLine = suffix.data();
    auto pos = heldPos;
    auto least = prefix, env = envelope;
    auto average = smooth.cursor();
    const auto keep = releaseCoeff, take = 1.0f - releaseCoeff;
    for (size_t i = 0; i < count; ++i)
    {
        // The least target of the last holdLength frames: the minimum so far in
        // this stretch, and the least of the previous stretch from here on.
        const auto t = targets[i];
        heldLine[pos] = t;
        least = pos == 0 ? t : std::min (least, t);
        const auto holding = std::min (least, suffixLine[pos + 1]);
        if (++pos == holdLength)
        {
            suffixMinima (heldLine, suffix.data(), holdLength);
            pos = 0;
        }

        // Down at once, back up as the classic limiter releases; the average
        // turns both into ramps.
        const auto released = holding * take + env * keep;
        env = holding < env ? holding : released;
        frameGains[i] = average.push (env);
    }
    heldPos = pos;
    prefix = least;
    envelope = env;
    smooth.keep (average);
    if (count > 0)
        gain = frameGains[count - 1];

    // Each frame in, the one from delayLength frames ago out, gained and clamped:
    // in at most two stretches that do not wrap.
    const auto ceiling = ceilingGain;
    float* channels[] = { x0, x1 };
    for (size_t done = 0; done < count;)
    {
        const auto n = std::min (count - done, delayLength - writePos);
        for (size_t c = 0; c < 2; ++c)
        {
            auto* x = channels[c];
            if (x == nullptr)
                continue;
            auto* line = delayLines[c].data() + writePos;
            for (size_t i = 0; i < n; ++i)
            {
                const auto delayed = line[i];
                line[i] = x[done + i];
                x[done + i] = std::max (std::min (delayed * frameGains[done + i], ceiling), -ceiling);
            }
        }
        done += n;
        writePos += n;
        if (writePos == delayLength)
            writePos = 0;
    }
}

void TruePeakLimiter::process (float* const* channels, size_t channelCount, size_t numSamples) noexcept
{
    if (! isPrepared())
        return;
    const auto n = std::min (channelCount, size_t { 2 });
    for (size_t start = 0; start < numSamples; start += maxRun)
    {
        const auto count = std::min (maxRun, numSamples - start);
        processRun (n > 0 ? channels[0] + start : nullptr, n > 1 ? channels[1] + start : nullptr, count, nullptr);
    }
}

void TruePeakLimiter::takeOver (const Limiter& classic) noexcept
{
    if (! isPrepared() || ! classic.isPrepared() || classic.lookaheadSamples != delayLength)
        return;
    for (size_t c = 0; c < 2; ++c)
        std::copy (classic.delayLines[c].begin(), classic.delayLines[c].end(), delayLines[c].begin());
    writePos = classic.writePos;
    // The detector's memory: the newest inputs, oldest first, in the two
    // stretches of the line that do not wrap.
    detector.reset();
    detector.remember (delayLines[0].data() + writePos, delayLines[1].data() + writePos, delayLength - writePos);
    detector.remember (delayLines[0].data(), delayLines[1].data(), writePos);
    gain = envelope = prefix = classic.gain;
    std::fill (held.begin(), held.end(), classic.gain);
    std::fill (suffix.begin(), suffix.end(), 1.0f);
    smooth.fill (classic.gain);
    heldPos = 0;
}

void TruePeakLimiter::followChannelZero() noexcept
{
    std::copy (delayLines[0].begin(), delayLines[0].end(), delayLines[1].begin());
    detector.followChannelZero();
}

void TruePeakLimiter::handOver (Limiter& classic) const noexcept
{
    if (! isPrepared() || ! classic.isPrepared() || classic.lookaheadSamples != delayLength)
        return;
    for (size_t c = 0; c < 2; ++c)
        std::copy (delayLines[c].begin(), delayLines[c].end(), classic.delayLines[c].begin());
    classic.writePos = writePos;
    classic.gain = gain;
}
} // namespace zor
