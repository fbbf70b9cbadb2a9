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
    lookaheadSamples = lookaheadAt (sampleRate);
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

void Limiter::targetsFor (const float* x0, const float* x1, size_t count, float* targets) noexcept
{
    // peaks[k + 3] is the peak of frame k, the three before it the end of the
    // previous run; all of it depends on the input alone, so it vectorises. A
    // NaN counts as silence, as it did frame by frame.
    float peaks[maxRun + 3];
    std::copy (std::begin (peakHistory) + 1, std::end (peakHistory), peaks);

    if (x0 == nullptr)
        std::fill (peaks + 3, peaks + 3 + count, 0.0f);
    else if (x1 == nullptr)
        for (size_t i = 0; i < count; ++i)
            peaks[i + 3] = std::max (0.0f, std::abs (x0[i]));
    else
        for (size_t i = 0; i < count; ++i)
            peaks[i + 3] = std::max (std::max (0.0f, std::abs (x0[i])), std::abs (x1[i]));

    const auto ceiling = ceilingGain;
    for (size_t i = 0; i < count; ++i)
    {
        const float window[4] = { peaks[i], peaks[i + 1], peaks[i + 2], peaks[i + 3] };
        const auto estimate = interSamplePeak (window);
        const auto reduced = ceiling / estimate; // taken only where estimate > ceiling > 0
        targets[i] = estimate > ceiling ? reduced : 1.0f;
    }

    if (count > 0)
        std::copy (peaks + count - 1, peaks + count + 3, std::begin (peakHistory));
}

void Limiter::process (float* const* channels, size_t channelCount, size_t numSamples) noexcept
{
    // Never prepared: there is no delay to read from, so leave the audio alone.
    if (! isPrepared())
        return;

    const auto n = std::min (channelCount, size_t { 2 });
    auto c = cursor(); // locals: the channel buffers are floats too
    float targets[maxRun];
    for (size_t start = 0; start < numSamples; start += maxRun)
    {
        const auto count = std::min (maxRun, numSamples - start);
        float* x0 = n > 0 ? channels[0] + start : nullptr;
        float* x1 = n > 1 ? channels[1] + start : nullptr;
        targetsFor (x0, x1, count, targets);

        for (size_t i = 0; i < count; ++i)
        {
            c.follow (targets[i]);
            if (n == 2)
            {
                const auto l = c.exchange (0, x0[i]), r = c.exchange (1, x1[i]);
                x0[i] = l;
                x1[i] = r;
            }
            else if (n == 1)
                x0[i] = c.exchange (0, x0[i]);
            c.advance();
        }
    }
    keep (c);
}
} // namespace zor
