/*
 * Times the plug-in's processing chain block by block against a JUCE-stock reference chain, and
 * then times each of its stages alone. Every benchmark takes its input from a Feed, which loops
 * two seconds of the synthetic programme so that each iteration processes a fresh block without
 * generating audio inside the timed loop. Setup happens before the loop: instance creation, filter
 * design and preparation. After the loop, perFrame turns the iteration count into a per-frame
 * cost, so results compare across block sizes and rates.
 */
#include "BenchSignal.h"
#include "ReferenceChain.h"

#include "AnalysisTap.h"
#include "Biquad.h"
#include "BiquadPair.h"
#include "Compressor.h"
#include "Limiter.h"
#include "LinearRamp.h"
#include "LoudnessMeter.h"
#include "Product.h"
#include "TruePeakLimiter.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace zor::bench;

// Reports time per frame. The counter's value is the frames processed over all iterations; kIsRate
// divides it by elapsed time and kInvert flips the result. For example, 1000 iterations of 512
// frames in 10 ms show about 19.5 ns per frame.
void perFrame (benchmark::State& state, int64_t framesPerIteration)
{
    state.counters["ns/frame"] = benchmark::Counter (static_cast<double> (state.iterations() * framesPerIteration),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Copies the next block of the programme in, as a host's input would arrive.
struct Feed
{
    // The source is two seconds long, 96000 frames at 48 kHz, and is generated once per Feed.
    Feed (int channels, int blockSize, double fs)
        : source (programme (channels, (int) (2 * fs), fs))
        , block (channels, blockSize)
    {
    }

    juce::AudioBuffer<float>& next()
    {
        // Wraps to the start when the next block would run past the end, so a tail shorter than a
        // block is never played. With 2048-frame blocks over 96000 frames, 46 blocks reach 94208,
        // and the next read restarts at 0.
        if (pos + block.getNumSamples() > source.getNumSamples())
            pos = 0;
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            block.copyFrom (ch, 0, source, ch, pos, block.getNumSamples());
        pos += block.getNumSamples();
        return block;
    }

    juce::AudioBuffer<float> source, block;
    int pos = 0;
};

// args: sample rate, block size, channels; the limiter in the mode given
void chain (benchmark::State& state, int limiterMode)
{
    const auto fs = (double) state.range (0);
    const auto blockSize = (int) state.range (1), channels = (int) state.range (2);
    auto instance = zor::host::OfflineInstance::linkedIn (channels, fs, blockSize);
    instance->setParameter (Params::limiter, (float) limiterMode);
    // Set once before timing, so the loop measures only processBlock.
    setLearned (instance->linked(), 6.0f, 2.0f);
    auto& processor = instance->processor();
    Feed feed (channels, blockSize, fs);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        auto& block = feed.next();
        processor.processBlock (block, midi);
        // Keeps the processed block observable so that the compiler cannot drop the work.
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }
    perFrame (state, blockSize);
}

void Veska (benchmark::State& state) { chain (state, zor::product::classicLimiter); }
void VeskaTruePeak (benchmark::State& state) { chain (state, zor::product::truePeakLimiter); }

void Reference (benchmark::State& state)
{
    const auto fs = (double) state.range (0);
    const auto blockSize = (int) state.range (1), channels = (int) state.range (2);
    ReferenceChain chain;
    chain.prepare (fs, blockSize, channels);
    Feed feed (channels, blockSize, fs);
    for (auto _ : state)
    {
        auto& block = feed.next();
        chain.process (block);
        // The running loudness sum stands in for the output here, since the meter is the reference
        // chain's last stage.
        benchmark::DoNotOptimize (chain.loudnessSum());
    }
    perFrame (state, blockSize);
}

// Twelve stereo runs (three rates by four block sizes), then two mono runs at 48 kHz.
void chainArgs (benchmark::internal::Benchmark* b)
{
    for (const int fs : { 44100, 48000, 96000 })
        for (const int blockSize : { 32, 128, 512, 2048 })
            b->Args ({ fs, blockSize, 2 });
    b->Args ({ 48000, 512, 1 });
    b->Args ({ 48000, 32, 1 });
}

// The true-peak mode where its cost against the classic one matters.
void truePeakArgs (benchmark::internal::Benchmark* b)
{
    for (const int fs : { 44100, 48000, 96000 })
        b->Args ({ fs, 512, 2 });
    // Small stereo blocks and one mono case, alongside the three rates at 512.
    b->Args ({ 48000, 32, 2 });
    b->Args ({ 48000, 512, 1 });
}

BENCHMARK (Veska)->Apply (chainArgs);
BENCHMARK (VeskaTruePeak)->Apply (truePeakArgs);
BENCHMARK (Reference)->Apply (chainArgs);

// The stages alone, at 48 kHz in blocks of 512 stereo frames, on the signal each
// one sees in the chain (a hot programme after +6 dB of gain).
constexpr double stageRate = 48000.0;
constexpr int stageBlock = 512;

void StageTilt (benchmark::State& state)
{
    // The shelf designs are computed once outside the loop; the BiquadPair objects take their
    // coefficients and keep one filter state per channel.
    zor::Biquad lowDesign, highDesign;
    lowDesign.setLowShelf (1570.7963267948965 / stageRate, std::pow (10.0, -1.0 / 40.0), 1.414);
    highDesign.setHighShelf (25132.741228718343 / stageRate, std::pow (10.0, 1.0 / 40.0), 1.414);
    zor::BiquadPair low, high;
    low.setCoefficients (lowDesign);
    high.setCoefficients (highDesign);
    Feed feed (2, stageBlock, stageRate);
    for (auto _ : state)
    {
        auto& block = feed.next();
        auto* x0 = block.getWritePointer (0);
        auto* x1 = block.getWritePointer (1);
        for (int n = 0; n < stageBlock; ++n) // both channels side by side, as the processor runs them
        {
            // Low shelf first, then high shelf, on one stereo frame per call.
            const auto y = high.process (low.process (zor::BiquadPair::Floats { x0[n], x1[n] }));
            x0[n] = y[0];
            x1[n] = y[1];
        }
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }
    perFrame (state, stageBlock);
}

void StageGain (benchmark::State& state)
{
    zor::LinearRamp smoother { 1.0f };
    smoother.reset (stageRate, zor::product::gainRampSeconds);
    Feed feed (2, stageBlock, stageRate);
    for (auto _ : state)
    {
        auto& block = feed.next();
        // 10^(0.05·6) ≈ 1.995, which is +6 dB as a linear gain. It is set every block, as a
        // parameter update would arrive.
        smoother.setTargetValue (std::pow (10.0f, 0.05f * 6.0f));
        for (int n = 0; n < stageBlock; ++n)
        {
            // One smoothed value per frame, applied to both channels so that they stay matched.
            const auto v = smoother.getNextValue();
            for (int ch = 0; ch < 2; ++ch)
                block.getWritePointer (ch)[n] *= v;
        }
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }
    perFrame (state, stageBlock);
}

void StageCompressor (benchmark::State& state)
{
    zor::Compressor compressor;
    compressor.prepare (stageRate);
    Feed feed (2, stageBlock, stageRate);
    for (auto _ : state)
    {
        auto& block = feed.next();
        // 2.0 is about +6 dB, the gain the compressor sees after the chain's gain stage.
        block.applyGain (2.0f);
        compressor.configure (1.0f);
        compressor.process (block.getArrayOfWritePointers(), 2, stageBlock);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }
    perFrame (state, stageBlock);
}

// Either limiter, on a hot programme 3.5 dB over its -1 dBTP ceiling.
template <typename LimiterType>
void stageLimiter (benchmark::State& state)
{
    LimiterType limiter;
    limiter.prepare (stageRate, 2);
    Feed feed (2, stageBlock, stageRate);
    for (auto _ : state)
    {
        auto& block = feed.next();
        // 20·log10(1.5) ≈ 3.5 dB, which puts the programme that far over the ceiling.
        block.applyGain (1.5f);
        limiter.configure (-1.0f);
        limiter.process (block.getArrayOfWritePointers(), 2, stageBlock);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }
    perFrame (state, stageBlock);
}

void StageLimiter (benchmark::State& state) { stageLimiter<zor::Limiter> (state); }
void StageTruePeakLimiter (benchmark::State& state) { stageLimiter<zor::TruePeakLimiter> (state); }

void StageMeterAndTap (benchmark::State& state)
{
    zor::LoudnessMeter meter;
    meter.prepare (stageRate, 2);
    auto tap = std::make_unique<zor::AnalysisTap>();
    Feed feed (2, stageBlock, stageRate);
    for (auto _ : state)
    {
        const auto& block = feed.next();
        const auto* l = block.getReadPointer (0);
        const auto* r = block.getReadPointer (1);
        const float* frames[] = { l, r };
        meter.pushBlock (frames, 2, stageBlock);
        // The tap gets the mean of left and right, one sample at a time, after the meter has taken
        // the whole block.
        for (int n = 0; n < stageBlock; ++n)
            tap->push ((l[n] + r[n]) * 0.5f);
        benchmark::DoNotOptimize (meter.shortTermLufs());
    }
    perFrame (state, stageBlock);
}

BENCHMARK (StageTilt);
BENCHMARK (StageGain);
BENCHMARK (StageCompressor);
BENCHMARK (StageLimiter);
BENCHMARK (StageTruePeakLimiter);
BENCHMARK (StageMeterAndTap);
} // namespace
