/*
 * Compares this project's loudness, true-peak and gated-loudness meters with libebur128 on the
 * same minute of stereo programme. Each pair measures the whole minute per iteration, starting
 * from an empty state, and reports time per frame, so the two sides read directly against each
 * other. The libebur128 side receives the same samples interleaved, converted once outside the
 * timed loop.
 */
#include "BenchSignal.h"

#include "LoudnessMeter.h"
#include "measure/GatedLoudness.h"
#include "measure/TruePeakMeter.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <algorithm>

namespace
{
constexpr double meterRate = 48000.0;

// 60 s of stereo programme, measured whole; the short-term reading at the end.
const juce::AudioBuffer<float>& minute()
{
    // Built once on first call: 60 × 48000 = 2,880,000 frames per channel.
    static const auto signal = zor::bench::programme (2, (int) (60 * meterRate), meterRate);
    return signal;
}

// libebur128 takes interleaved frames, as most callers hold them.
std::vector<float> interleavedMinute()
{
    const auto& signal = minute();
    // Two floats per frame, left then right, so 5,760,000 entries in all.
    std::vector<float> interleaved ((size_t) signal.getNumSamples() * 2);
    for (int n = 0; n < signal.getNumSamples(); ++n)
        for (int ch = 0; ch < 2; ++ch)
            interleaved[(size_t) n * 2 + (size_t) ch] = signal.getSample (ch, n);
    return interleaved;
}

void perFrame (benchmark::State& state)
{
    // Per-frame cost over the whole minute: iterations times 2,880,000 frames, taken as a rate and
    // then inverted.
    state.counters["ns/frame"] = benchmark::Counter ((double) state.iterations() * minute().getNumSamples(),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void MeterZor (benchmark::State& state)
{
    const auto& signal = minute();
    zor::LoudnessMeter meter;
    meter.prepare (meterRate, 2);
    for (auto _ : state)
    {
        // Reset first, so each iteration measures the minute from silence rather than continuing
        // from the previous one.
        meter.reset();
        meter.pushBlock (signal.getArrayOfReadPointers(), 2, (size_t) signal.getNumSamples());
        benchmark::DoNotOptimize (meter.shortTermLufs());
    }
    perFrame (state);
}

void MeterEbur128 (benchmark::State& state)
{
    const auto& signal = minute();
    const auto interleaved = interleavedMinute();

    for (auto _ : state)
    {
        // Created and destroyed inside the loop, so each iteration starts empty, and the library's
        // setup and teardown are timed along with the measurement.
        auto* st = ebur128_init (2, (unsigned long) meterRate, EBUR128_MODE_S);
        ebur128_add_frames_float (st, interleaved.data(), (size_t) signal.getNumSamples());
        double lufs = 0.0;
        ebur128_loudness_shortterm (st, &lufs);
        benchmark::DoNotOptimize (lufs);
        ebur128_destroy (&st);
    }
    perFrame (state);
}

void TruePeakZor (benchmark::State& state)
{
    const auto& signal = minute();
    zor::host::TruePeakMeter meter (meterRate, 2);
    for (auto _ : state)
    {
        meter.reset();
        meter.process (signal.getArrayOfReadPointers(), signal.getNumSamples());
        benchmark::DoNotOptimize (meter.truePeak());
    }
    perFrame (state);
}

void TruePeakEbur128 (benchmark::State& state)
{
    const auto& signal = minute();
    const auto interleaved = interleavedMinute();

    for (auto _ : state)
    {
        auto* st = ebur128_init (2, (unsigned long) meterRate, EBUR128_MODE_TRUE_PEAK);
        ebur128_add_frames_float (st, interleaved.data(), (size_t) signal.getNumSamples());
        double left = 0.0, right = 0.0;
        ebur128_true_peak (st, 0, &left);
        ebur128_true_peak (st, 1, &right);
        // The louder channel's true peak, matching the single figure the other side returns.
        benchmark::DoNotOptimize (std::max (left, right));
        ebur128_destroy (&st);
    }
    perFrame (state);
}

// Whole-file loudness as render reads it: integrated, range and sample peak.
void GatedZor (benchmark::State& state)
{
    const auto& signal = minute();
    zor::host::GatedLoudness meter (meterRate, 2, 60.0);
    for (auto _ : state)
    {
        meter.reset();
        meter.process (signal.getArrayOfReadPointers(), signal.getNumSamples());
        benchmark::DoNotOptimize (meter.integratedLufs());
        benchmark::DoNotOptimize (meter.loudnessRangeLu());
        benchmark::DoNotOptimize (meter.samplePeak());
    }
    perFrame (state);
}

void GatedEbur128 (benchmark::State& state)
{
    const auto& signal = minute();
    const auto interleaved = interleavedMinute();

    for (auto _ : state)
    {
        // Integrated, range and sample-peak modes together, matching the three readings taken from
        // GatedLoudness.
        auto* st =
            ebur128_init (2, (unsigned long) meterRate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK);
        ebur128_add_frames_float (st, interleaved.data(), (size_t) signal.getNumSamples());
        double integrated = 0.0, range = 0.0, left = 0.0, right = 0.0;
        ebur128_loudness_global (st, &integrated);
        ebur128_loudness_range (st, &range);
        ebur128_sample_peak (st, 0, &left);
        ebur128_sample_peak (st, 1, &right);
        benchmark::DoNotOptimize (integrated);
        benchmark::DoNotOptimize (range);
        benchmark::DoNotOptimize (std::max (left, right));
        ebur128_destroy (&st);
    }
    perFrame (state);
}

// Millisecond units, since each iteration covers a full minute of audio.
BENCHMARK (MeterZor)->Unit (benchmark::kMillisecond);
BENCHMARK (MeterEbur128)->Unit (benchmark::kMillisecond);
BENCHMARK (TruePeakZor)->Unit (benchmark::kMillisecond);
BENCHMARK (TruePeakEbur128)->Unit (benchmark::kMillisecond);
BENCHMARK (GatedZor)->Unit (benchmark::kMillisecond);
BENCHMARK (GatedEbur128)->Unit (benchmark::kMillisecond);
} // namespace
