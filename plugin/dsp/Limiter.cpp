#include "Limiter.h"

#include "TimeConstant.h"

#include <algorithm>
#include <cmath>

namespace zor
{
namespace
{
// Largest of the two middle samples and of a Catmull-Rom cubic through all four
// at three points between them: a true peak can lie between two samples and
// exceed both.
float interSamplePeak (const float (&h)[4]) noexcept
{
    const auto d1 = h[2] - h[0];
    const auto d2 = 2.0f * h[0] - 5.0f * h[1] + 4.0f * h[2] - h[3];
    const auto d3 = -h[0] + 3.0f * h[1] - 3.0f * h[2] + h[3];

    // Written out rather than looped over t, so that runs of estimates vectorise.
    const auto at = [&] (float t) { return std::abs (0.5f * (2.0f * h[1] + d1 * t + d2 * t * t + d3 * t * t * t)); };
    const auto a = std::max (h[1], h[2]), b = at (0.25f), c = at (0.5f), d = at (0.75f);
    return std::max (std::max (std::max (a, b), c), d);
}
} // namespace

void Limiter::prepare (double newSampleRate, size_t channelCount)
{
    sampleRate = newSampleRate;
    numChannels = std::min (channelCount, size_t { 2 });
    lookaheadSamples = static_cast<size_t> (std::max (0.002 * sampleRate, 8.0));
    attackStep = 1.0f / static_cast<float> (lookaheadSamples);

    for (auto& line : delayLines)
        line.assign (lookaheadSamples, 0.0f);

    gain = 1.0f;
    writePos = 0;
    std::fill (std::begin (peakHistory), std::end (peakHistory), 0.0f);
}

void Limiter::configure (float ceilingDb) noexcept
{
    if (ceilingDb != configuredCeilingDb)
    {
        ceilingGain = std::pow (10.0f, ceilingDb / 20.0f);
        configuredCeilingDb = ceilingDb;
    }
    if (sampleRate != configuredRate)
    {
        releaseCoeff = onePoleCoefficient (0.1, sampleRate);
        configuredRate = sampleRate;
    }
}

void Limiter::process (float* const* channels, size_t channelCount, size_t numSamples) noexcept
{
    // Never prepared: there is no delay to read from, so leave the audio alone.
    if (lookaheadSamples == 0 || delayLines[0].size() != lookaheadSamples || delayLines[1].size() != lookaheadSamples)
        return;

    const auto n = std::min ({ channelCount, numChannels, size_t { 2 } });

    // State in locals for the loop: the channel buffers are floats too, so the
    // compiler would otherwise reload every member after each store.
    auto g = gain;
    auto pos = writePos;
    const auto ceiling = ceilingGain, step = attackStep, release = releaseCoeff;
    const auto length = lookaheadSamples;
    float* lines[2] = { delayLines[0].data(), delayLines[1].data() };

    // The detector's targets depend on the input alone, so a run of them is
    // worked out ahead, many samples at a time; only the gain's own recurrence
    // is left to go sample by sample. peaks[k + 3] is the peak of sample k, the
    // three before it the end of the previous run.
    constexpr size_t run = 64;
    float peaks[run + 3], targets[run];
    std::copy (std::begin (peakHistory) + 1, std::end (peakHistory), peaks);
    auto oldest = peakHistory[0];

    for (size_t start = 0; start < numSamples; start += run)
    {
        const auto count = std::min (run, numSamples - start);
        float* x0 = n > 0 ? channels[0] + start : nullptr;
        float* x1 = n == 2 ? channels[1] + start : x0;

        if (n == 0)
            std::fill (peaks + 3, peaks + 3 + count, 0.0f);
        else
            for (size_t i = 0; i < count; ++i)
                peaks[i + 3] = std::max (std::abs (x0[i]), std::abs (x1[i]));

        for (size_t i = 0; i < count; ++i)
        {
            const float window[4] = { peaks[i], peaks[i + 1], peaks[i + 2], peaks[i + 3] };
            const auto estimate = interSamplePeak (window);
            const auto reduced = ceiling / estimate; // taken only where estimate > ceiling > 0
            targets[i] = estimate > ceiling ? reduced : 1.0f;
        }

        for (size_t i = 0; i < count; ++i)
        {
            // A linear fall that can reach 0 within the look-ahead, so sustained
            // overs are met before they leave the delay; a smooth rise afterwards.
            // Both are computed and one is chosen: the choice flips too often for a
            // branch to be predicted.
            const auto target = targets[i];
            const auto falling = std::max (g - step, target);
            const auto rising = target - (target - g) * release;
            g = g > target ? falling : rising;

            if (n == 2)
            {
                const auto delayed0 = lines[0][pos], delayed1 = lines[1][pos];
                lines[0][pos] = x0[i];
                lines[1][pos] = x1[i];
                x0[i] = std::max (std::min (delayed0 * g, ceiling), -ceiling);
                x1[i] = std::max (std::min (delayed1 * g, ceiling), -ceiling);
            }
            else if (n == 1)
            {
                const auto delayed = lines[0][pos];
                lines[0][pos] = x0[i];
                x0[i] = std::max (std::min (delayed * g, ceiling), -ceiling);
            }

            if (++pos == length) // cheaper than a modulo's division on every sample
                pos = 0;
        }

        oldest = peaks[count - 1];
        std::copy (peaks + count, peaks + count + 3, peaks);
    }

    peakHistory[0] = oldest;
    std::copy (peaks, peaks + 3, std::begin (peakHistory) + 1);
    gain = g;
    writePos = pos;
}
} // namespace zor
