/*
 * Builds and runs a JUCE-only equivalent of the processing chain, used as a cost baseline. prepare
 * must run first: it designs the filters, configures the dsp stages and sizes the meter's ring
 * from the sample rate. process then filters, gains, compresses and limits the buffer in place. It
 * also adds each frame's weighted power to a running sum over the last three seconds, which
 * loudnessSum returns.
 */
#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace zor::bench
{
// The same job as the plug-in's chain, written the way a JUCE user would:
// stock IIR shelves, gain, compressor and limiter, and a K-weighted meter of
// stock IIR filters summing squares over a 3 s ring.
class ReferenceChain
{
public:
    void prepare (double fs, int blockSize, int channels)
    {
        const juce::dsp::ProcessSpec spec { fs, (juce::uint32) blockSize, (juce::uint32) channels };
        using Coefficients = juce::dsp::IIR::Coefficients<float>;
        const auto low = Coefficients::makeLowShelf (fs, 250.0f, 0.707f, juce::Decibels::decibelsToGain (-1.0f));
        const auto high = Coefficients::makeHighShelf (fs, 4000.0f, 0.707f, juce::Decibels::decibelsToGain (1.0f));
        const auto pre = Coefficients::makeHighShelf (fs, 1681.97f, 0.7071f, juce::Decibels::decibelsToGain (4.0f));
        const auto rlb = Coefficients::makeHighPass (fs, 38.135f, 0.5f);
        // Both channels share each reference-counted coefficient object, and each filter's state
        // is cleared, so a repeated prepare starts from silence.
        for (int ch = 0; ch < 2; ++ch)
        {
            lowShelf[ch].coefficients = low;
            highShelf[ch].coefficients = high;
            preFilter[ch].coefficients = pre;
            rlbFilter[ch].coefficients = rlb;
            for (auto* f : { &lowShelf[ch], &highShelf[ch], &preFilter[ch], &rlbFilter[ch] })
                f->reset();
        }
        gain.prepare (spec);
        // A 50 ms ramp toward +6 dB; the compressor and limiter times below are in milliseconds.
        gain.setRampDurationSeconds (0.05);
        gain.setGainDecibels (6.0f);
        compressor.prepare (spec);
        compressor.setThreshold (-16.0f);
        compressor.setRatio (2.5f);
        compressor.setAttack (20.0f);
        compressor.setRelease (200.0f);
        limiter.prepare (spec);
        limiter.setThreshold (-1.0f);
        limiter.setRelease (100.0f);
        // Three seconds of per-frame power, which is 144000 entries at 48 kHz. The entries are
        // zeroed so that the sum starts at 0.
        history.assign ((size_t) (3.0 * fs), 0.0);
        writePos = 0;
        sum = 0.0;
        numChannels = channels;
    }

    void process (juce::AudioBuffer<float>& buffer) noexcept
    {
        const auto n = buffer.getNumSamples();
        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* x = buffer.getWritePointer (ch);
            for (int i = 0; i < n; ++i)
                x[i] = highShelf[ch].processSample (lowShelf[ch].processSample (x[i]));
        }
        juce::dsp::AudioBlock<float> block (buffer);
        juce::dsp::ProcessContextReplacing<float> context (block);
        gain.process (context);
        compressor.process (context);
        limiter.process (context);

        // Meters the output frame by frame. The running sum adds this frame's power and drops the
        // value written three seconds earlier, which is zero until the ring has filled once.
        for (int i = 0; i < n; ++i)
        {
            double power = 0.0;
            for (int ch = 0; ch < numChannels; ++ch)
            {
                const auto y =
                    (double) rlbFilter[ch].processSample (preFilter[ch].processSample (buffer.getSample (ch, i)));
                power += y * y;
            }
            sum += power - history[writePos];
            history[writePos] = power;
            // Wraps to 0 after the last entry, so the ring always holds the latest three seconds.
            writePos = (writePos + 1) % history.size();
        }
    }

    // A raw sum of squared weighted samples, not converted to LUFS.
    double loudnessSum() const { return sum; }

private:
    juce::dsp::IIR::Filter<float> lowShelf[2], highShelf[2], preFilter[2], rlbFilter[2];
    juce::dsp::Gain<float> gain;
    juce::dsp::Compressor<float> compressor;
    juce::dsp::Limiter<float> limiter;
    std::vector<double> history;
    size_t writePos = 0;
    double sum = 0.0;
    int numChannels = 2;
};
} // namespace zor::bench
