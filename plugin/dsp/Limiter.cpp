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

    auto estimate = std::max (h[1], h[2]);

    for (const auto t : { 0.25f, 0.5f, 0.75f })
    {
        const auto v = 0.5f * (2.0f * h[1] + d1 * t + d2 * t * t + d3 * t * t * t);
        estimate = std::max (estimate, std::abs (v));
    }

    return estimate;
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
    float history[4] = { peakHistory[0], peakHistory[1], peakHistory[2], peakHistory[3] };
    auto g = gain;
    auto pos = writePos;
    const auto ceiling = ceilingGain, step = attackStep, release = releaseCoeff;
    const auto length = lookaheadSamples;
    float* lines[2] = { delayLines[0].data(), delayLines[1].data() };

    for (size_t i = 0; i < numSamples; ++i)
    {
        auto peak = 0.0f;
        for (size_t c = 0; c < n; ++c)
            peak = std::max (peak, std::abs (channels[c][i]));

        history[0] = history[1];
        history[1] = history[2];
        history[2] = history[3];
        history[3] = peak;

        const auto estimate = interSamplePeak (history);
        const auto target = estimate > ceiling ? ceiling / estimate : 1.0f;

        // A linear fall that can reach 0 within the look-ahead, so sustained
        // overs are met before they leave the delay; a smooth rise afterwards.
        // Both are computed and one is chosen: the choice flips too often for a
        // branch to be predicted.
        const auto falling = std::max (g - step, target);
        const auto rising = target - (target - g) * release;
        g = g > target ? falling : rising;

        if (n == 2)
        {
            const auto delayed0 = lines[0][pos], delayed1 = lines[1][pos];
            lines[0][pos] = channels[0][i];
            lines[1][pos] = channels[1][i];
            channels[0][i] = std::max (std::min (delayed0 * g, ceiling), -ceiling);
            channels[1][i] = std::max (std::min (delayed1 * g, ceiling), -ceiling);
        }
        else
        {
            for (size_t c = 0; c < n; ++c)
            {
                const auto delayed = lines[c][pos];
                lines[c][pos] = channels[c][i];
                channels[c][i] = std::max (std::min (delayed * g, ceiling), -ceiling);
            }
        }

        if (++pos == length) // cheaper than a modulo's division on every sample
            pos = 0;
    }

    std::copy (std::begin (history), std::end (history), std::begin (peakHistory));
    gain = g;
    writePos = pos;
}
} // namespace zor
