/*
 * Reference version of the processed path: a tilt made of two shelving biquads, a smoothed make-up
 * gain, a soft-knee peak compressor, a look-ahead limiter that estimates peaks between samples,
 * and a meter that averages filtered power over a three-second window. LiteralBiquad supplies the
 * filters for both the tilt and the meter's weighting. LiteralMeter takes each output frame after
 * the limiter. prepare must run before process, because it sizes the delay lines and the meter's
 * history. Each block recomputes coefficients from the values passed in, while filter, envelope,
 * limiter and meter state carry over between blocks.
 */
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <vector>

// The processing chain written out plainly, formula by formula, with no
// attention to speed: the yardstick that optimised code must keep matching.
namespace zor::test
{
// Biquad in transposed direct form II, computed in double. z1 and z2 hold the state between
// samples, and set leaves them untouched, so changing coefficients does not reset the filter.
struct LiteralBiquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;

    float process (float in)
    {
        const double x = in;
        // The output uses only the current input and z1; the two updates then fold this sample's
        // input and output into the next two outputs.
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return (float) y;
    }

    // Divides every coefficient by a0 so process can drop it: set (2, 0, 0, 2, 0, 0) leaves b0 = 1
    // and the rest 0, a plain pass-through.
    void set (double nb0, double nb1, double nb2, double a0, double na1, double na2)
    {
        b0 = nb0 / a0, b1 = nb1 / a0, b2 = nb2 / a0, a1 = na1 / a0, a2 = na2 / a0;
    }

    // With A = 1 the numerator and denominator come out equal (2 + s, -4c, 2 - s for both), so a
    // zero gain gives a flat response. twoQ divides the sine term.
    void lowShelf (double w0, double A, double twoQ)
    {
        const double c = std::cos (w0), s = 2 * std::sqrt (A) * std::sin (w0) / twoQ;
        set (A * ((A + 1) - (A - 1) * c + s), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - s),
             (A + 1) + (A - 1) * c + s, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - s);
    }

    void highShelf (double w0, double A, double twoQ)
    {
        const double c = std::cos (w0), s = 2 * std::sqrt (A) * std::sin (w0) / twoQ;
        set (A * ((A + 1) + (A - 1) * c + s), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - s),
             (A + 1) - (A - 1) * c + s, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - s);
    }

    // The numerator sums to zero ((1 + c) / 2 - (1 + c) + (1 + c) / 2), so a constant input is
    // removed.
    void highPass (double w0, double twoQ)
    {
        const double c = std::cos (w0), alpha = std::sin (w0) / twoQ;
        set ((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
    }
};

// Each frame's filtered power, summed over channels, goes into a ring of 3 * fs entries. A running
// total lets lufs average the ring without rescanning it.
struct LiteralMeter
{
    LiteralBiquad pre[2], rlb[2];
    std::vector<double> history;
    // filled counts frames pushed, capped at the ring size, so the average covers only what has
    // been written: after 1000 frames it divides by 1000.
    size_t pos = 0, filled = 0, channels = 2;
    double sum = 0;

    // Sets both filter slots whatever n is, since push reads at most two inputs. At fs = 48000 the
    // ring holds 144 000 zeroed powers.
    void prepare (double fs, size_t n)
    {
        channels = n;
        for (int c = 0; c < 2; ++c)
        {
            pre[c].highShelf (10568.129191116848 / fs, 1.2589181648578096, 1.4142);
            rlb[c].highPass (239.6092716892935 / fs, 1.0);
        }
        history.assign ((size_t) (3 * fs), 0.0);
    }

    void push (float x0, float x1)
    {
        const float xs[] = { x0, x1 };
        double power = 0;
        for (size_t c = 0; c < channels; ++c)
        {
            // A non-finite input is fed in as 0, so it cannot reach the filter state or the
            // running sum.
            const double y = rlb[c].process (pre[c].process (std::isfinite (xs[c]) ? xs[c] : 0.0f));
            power += y * y;
        }
        const double old = history[pos];
        history[pos] = power;
        // The ring starts at zero, so until it wraps old is 0 and the sum only grows. After that,
        // each push swaps the oldest power for the newest.
        sum = sum + (power - old);
        pos = (pos + 1) % history.size();
        if (filled < history.size())
            ++filled;
    }

    float lufs() const
    {
        if (filled == 0)
            return -100.0f;
        const double mean = sum / (double) filled;
        // An empty meter, or a mean at or below 1e-12, reads -100 instead of taking the log of
        // nearly zero.
        return mean <= 1e-12 ? -100.0f : (float) (10 * std::log10 (mean) - 0.691);
    }
};

// Processed path only (bypass off, no analysis): tilt, gain, compressor, limiter,
// meter. Learned values and parameters are given per block.
class LiteralChain
{
public:
    // The look-ahead is 2 ms but never under 8 samples: 96 at 48 kHz, 8 at 2 kHz. Both delay lines
    // are sized to it and zeroed, and the meter is prepared for at most two channels.
    void prepare (double rate, int numChannels)
    {
        fs = rate;
        channels = numChannels;
        envelope = 0;
        lookahead = (size_t) std::max (0.002 * fs, 8.0);
        for (auto& line : delay)
            line.assign (lookahead, 0.0f);
        limiterGain = 1, writePos = 0;
        for (auto& h : history)
            h = 0;
        meter.prepare (fs, (size_t) std::min (numChannels, 2));
        smoother.reset (fs, 0.05);
    }

    void process (juce::AudioBuffer<float>& buffer, float intensity, float gainDb, float tiltDb, float ceilingDb)
    {
        // Every buffer channel is cleared of non-finite samples before any stage reads it.
        const int n = buffer.getNumSamples();
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < n; ++i)
                if (! std::isfinite (buffer.getSample (ch, i)))
                    buffer.setSample (ch, i, 0.0f);

        // tilt
        const float t = intensity * tiltDb;
        for (int j = 0; j < 2; ++j)
        {
            // The tilt t is split evenly between the shelves: A = 10^(-t/80) for the low one and
            // 10^(t/80) for the high one. t = 6 gives about 0.841 and 1.189, and t = 0 gives a
            // flat pair.
            low[j].lowShelf (1570.7963267948965 / fs, std::pow (10.0, (-0.5 * t) / 40.0), 1.414);
            high[j].highShelf (25132.741228718343 / fs, std::pow (10.0, (0.5 * t) / 40.0), 1.414);
        }
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
            {
                // Channel 0 runs through the first filter pair and every other channel through the
                // second.
                const int j = ch == 0 ? 0 : 1;
                buffer.setSample (ch, i, high[j].process (low[j].process (buffer.getSample (ch, i))));
            }

        // make-up gain
        const float g = intensity * gainDb;
        // A gain at or below -100 dB mutes. Otherwise the target is 10^(g/20), so g = 6 gives
        // about 1.995. The smoother carries on across blocks, so one ramp can span several blocks.
        smoother.setTargetValue (g > -100.0f ? std::pow (10.0f, 0.05f * g) : 0.0f);
        for (int i = 0; i < n; ++i)
        {
            const float v = smoother.getNextValue();
            for (int ch = 0; ch < channels; ++ch)
                buffer.setSample (ch, i, buffer.getSample (ch, i) * v);
        }

        // compressor
        const float ratio = std::max (1.0f + 1.5f * intensity, 1.0f);
        // The ratio runs from 1 at zero intensity to 2.5 at full. Attack and release are one-pole
        // coefficients with time constants of 20 ms and 200 ms.
        const float attack = std::exp (-1.0f / (float) (0.02 * fs));
        const float release = std::exp (-1.0f / (float) (0.2 * fs));
        for (int i = 0; i < n; ++i)
        {
            float peak = 0;
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                peak = std::max (peak, std::abs (buffer.getSample (ch, i)));
            const float coeff = peak > envelope ? attack : release;
            envelope = peak + coeff * (envelope - peak);
            const float level = envelope > 0 ? std::max (20.0f * std::log10 (envelope), -100.0f) : -100.0f;
            const float over = level - -16.0f;
            float gr = 0;
            // The threshold is -16 dB, with a 6 dB knee. At ratio 2.5, a level of -10 gives over =
            // 6 and gr = 6 - 6 / 2.5 = 3.6 dB. Inside the knee, over = 0 gives gr = 0.6 * 9 / 12 =
            // 0.45 dB. Below over = -3, gr stays 0.
            if (over >= 3)
                gr = over - over / ratio;
            else if (over > -3)
                gr = over - (over + (1 - 1 / ratio) * (over + 3) * (over + 3) / -12.0f);
            gr = std::max (gr, 0.0f);
            // A reduction of 100 dB or more yields silence directly.
            const float gain = gr >= 100 ? 0.0f : std::pow (10.0f, -0.05f * gr);
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.setSample (ch, i, buffer.getSample (ch, i) * gain);
        }

        // limiter
        const float ceiling = std::pow (10.0f, ceilingDb / 20.0f);
        // Only the first two channels have delay lines and get limited. The release is a one-pole
        // with a 100 ms time constant.
        const float limiterRelease = std::exp (-1.0f / (float) (0.1 * fs));
        const int lim = std::min (channels, 2);
        for (int i = 0; i < n; ++i)
        {
            float peak = 0;
            for (int ch = 0; ch < lim; ++ch)
                peak = std::max (peak, std::abs (buffer.getSample (ch, i)));
            history[0] = history[1], history[1] = history[2], history[2] = history[3], history[3] = peak;
            const float h0 = history[0], h1 = history[1], h2 = history[2], h3 = history[3];
            // A Catmull-Rom cubic through the last four frame peaks, read at quarter steps between
            // h1 and h2. For peaks 0, 1, 1, 0 at u = 0.5 it gives 1.125, above either sample.
            const float d1 = h2 - h0, d2 = 2 * h0 - 5 * h1 + 4 * h2 - h3, d3 = -h0 + 3 * h1 - 3 * h2 + h3;
            float estimate = std::max (h1, h2);
            for (const float u : { 0.25f, 0.5f, 0.75f })
                estimate = std::max (estimate, std::abs (0.5f * (2 * h1 + d1 * u + d2 * u * u + d3 * u * u * u)));
            const float target = estimate > ceiling ? ceiling / estimate : 1.0f;
            // The gain falls linearly by 1/lookahead per frame, so even a full drop from 1 to 0
            // ends within the delay's length. It recovers toward the target with the release
            // coefficient.
            if (limiterGain > target)
                limiterGain = std::max (limiterGain - 1.0f / (float) lookahead, target);
            else
                limiterGain = target - (target - limiterGain) * limiterRelease;
            for (int ch = 0; ch < lim; ++ch)
            {
                const float out = delay[ch][writePos];
                delay[ch][writePos] = buffer.getSample (ch, i);
                // Each output is the frame written lookahead frames earlier, scaled and then
                // clipped to plus or minus the ceiling.
                buffer.setSample (ch, i, std::max (std::min (out * limiterGain, ceiling), -ceiling));
            }
            writePos = (writePos + 1) % lookahead;
        }

        // meter
        const int second = channels >= 2 ? 1 : 0;
        // A mono buffer passes channel 0 as both inputs, and the meter, prepared for one channel,
        // reads only the first.
        for (int i = 0; i < n; ++i)
            meter.push (buffer.getSample (0, i), buffer.getSample (second, i));
    }

    float outputLufs() const { return meter.lufs(); }

private:
    double fs = 48000;
    int channels = 2;
    LiteralBiquad low[2], high[2];
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> smoother { 1.0f };
    float envelope = 0, limiterGain = 1;
    // These defaults match what prepare computes at 48 kHz: 96 samples is 2 ms.
    size_t lookahead = 96, writePos = 0;
    std::vector<float> delay[2];
    float history[4] {};
    LiteralMeter meter;
};
} // namespace zor::test
