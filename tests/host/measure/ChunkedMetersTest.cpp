#include "measure/GatedLoudness.h"
#include "measure/LoudnessFigures.h"
#include "measure/Meters.h"
#include "measure/Spectrum.h"
#include "measure/Timeline.h"
#include "support/Programmes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// Every meter fed a programme in chunks of any size gives the bits it gives on
// the programme whole, wherever the chunks end: inside a 100 ms step, inside an
// FFT window, inside the true-peak interpolator's memory.
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double ceilingDb = -1.0;
constexpr float clampLevel = 0.9f;
constexpr double loudestSeconds = 1.5;

struct Programme
{
    const char* name;
    double fs;
    int channels;
    double seconds;
    int spectrumWindows = 2000;
};

// Percussive music after a stretch of silence (so the gates have something to
// drop), with lone samples over the ceiling and a run of peaks between samples
// at the very end that only the flush brings out. More channels than two are
// the stereo pair at other levels.
juce::AudioBuffer<float> audioOf (const Programme& p)
{
    // Levelled over two seconds at least: a shorter stretch has no loudness to level by.
    const auto music = zor::test::programme (zor::test::Character::percussive, std::max (p.seconds, 2.0), p.fs, -16.0);
    juce::AudioBuffer<float> audio (p.channels, static_cast<int> (p.seconds * p.fs));
    for (int ch = 0; ch < p.channels; ++ch)
        audio.copyFrom (ch, 0, music, ch % 2, 0, audio.getNumSamples());
    for (int ch = 2; ch < p.channels; ++ch)
        audio.applyGain (ch, 0, audio.getNumSamples(), 1.0f / static_cast<float> (ch));
    const auto frames = audio.getNumSamples();
    audio.clear (0, std::min (frames / 4, static_cast<int> (0.4 * p.fs)));
    // Five frames apart is closer than any rate's merge distance: one over.
    for (const auto at : { frames * 45 / 100, frames / 2, frames / 2 + 5, frames * 61 / 100 })
        audio.setSample (p.channels - 1, at, 0.99f);
    for (int i = std::max (0, frames - 5); i < frames; ++i)
        audio.setSample (0, i, 1.2f * static_cast<float> (std::sin (pi / 2.0 * i + pi / 4.0)));
    return audio;
}

const Programme programmes[] = {
    { "stereo at 48 kHz", 48000.0, 2, 6.0 },
    { "mono at 44.1 kHz", 44100.0, 1, 4.0 },
    { "5.1 at 96 kHz", 96000.0, 6, 2.0 },
    { "shorter than a window at 48 kHz", 48000.0, 2, 0.25 },
    // 38 windows of 8192 frames would fit: five spread over the length instead.
    { "20 s at 8 kHz, spectrum spread", 8000.0, 2, 20.0, 5 },
};

// Chunk lengths, one after another, until the programme is fed.
struct Chunking
{
    const char* name;
    std::function<int (std::mt19937&)> next;
};

const Chunking chunkings[] = {
    { "whole", [] (std::mt19937&) { return 1 << 30; } },
    { "one frame", [] (std::mt19937&) { return 1; } },
    { "997 frames", [] (std::mt19937&) { return 997; } },
    // A step and a half at 48 kHz and less than a hop: ends inside steps and windows alike.
    { "7201 frames", [] (std::mt19937&) { return 7201; } },
    // Longer than any FFT window, so windows end inside one chunk.
    { "40009 frames", [] (std::mt19937&) { return 40009; } },
    { "random, empty ones too",
      [] (std::mt19937& rng) { return std::uniform_int_distribution<int> (0, 12000) (rng); } },
};

// Feeds `meter` the programme in the chunking's lengths, each from its own
// copy, so that a meter reading past its chunk reads a NaN.
template <typename Meter>
void feed (Meter& meter, const juce::AudioBuffer<float>& audio, const Chunking& chunking)
{
    std::mt19937 rng (1234u);
    for (int at = 0; at < audio.getNumSamples();)
    {
        const auto n = std::min (chunking.next (rng), audio.getNumSamples() - at);
        juce::AudioBuffer<float> chunk (audio.getNumChannels(), n + 1);
        chunk.clear();
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            chunk.copyFrom (ch, 0, audio, ch, at, n);
            chunk.setSample (ch, n, std::nanf (""));
        }
        meter.add (chunk.getArrayOfReadPointers(), n);
        at += n;
    }
}

bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof a) == 0; }

// The first index where two series differ in any bit, with both values, or "".
std::string firstDifference (const std::vector<double>& ours, const std::vector<double>& whole)
{
    std::ostringstream out;
    out.precision (17);
    if (ours.size() != whole.size())
        out << ours.size() << " values, the whole buffer has " << whole.size();
    else
        for (size_t i = 0; i < ours.size(); ++i)
            if (! sameBits (ours[i], whole[i]))
            {
                out << "at " << i << ": " << ours[i] << ", the whole buffer " << whole[i];
                break;
            }
    return out.str();
}

std::string labelOf (const Programme& p, const Chunking& c) { return std::string (p.name) + ", " + c.name; }

#define EXPECT_SAME_BITS(ours, whole, label)                                                                           \
    EXPECT_TRUE (sameBits (ours, whole)) << (label) << ": " #ours " " << std::setprecision (17) << (ours)              \
                                         << ", the whole buffer " << (whole)

TEST (ChunkedMeters, ProgrammeMeterGivesTheWholeBuffersFiguresAndStepEnergies)
{
    for (const auto& p : programmes)
    {
        const auto audio = audioOf (p);
        const auto whole = zor::host::measureProgramme (audio, p.fs, { ceilingDb, loudestSeconds });

        // The step energies against the loudness meter's own, read whole.
        zor::host::GatedLoudness reference (p.fs, p.channels);
        reference.process (audio.getArrayOfReadPointers(), audio.getNumSamples());
        std::vector<double> steps;
        for (int i = 0; i < reference.steps(); ++i)
            steps.push_back (reference.stepEnergy (i));
        ASSERT_GT (steps.size(), 1u) << p.name;

        for (const auto& c : chunkings)
        {
            const auto label = labelOf (p, c);
            zor::host::ProgrammeMeter meter (p.fs, p.channels, p.seconds, loudestSeconds);
            feed (meter, audio, c);
            EXPECT_EQ (meter.stepFrames(), reference.stepFrames()) << label;
            EXPECT_EQ (firstDifference (meter.stepEnergies(), steps), "") << label;
            const auto ours = meter.finish();
            EXPECT_SAME_BITS (ours.integratedLufs, whole.integratedLufs, label);
            EXPECT_SAME_BITS (ours.rangeLu, whole.rangeLu, label);
            EXPECT_SAME_BITS (ours.samplePeakDbfs, whole.samplePeakDbfs, label);
            EXPECT_SAME_BITS (ours.loudestLufs, whole.loudestLufs, label);
            EXPECT_EQ (ours.loudestStart, whole.loudestStart) << label;
        }
    }
}

TEST (ChunkedMeters, PeakMeterGivesTheWholeBuffersPeakOversAndClamps)
{
    for (const auto& p : programmes)
    {
        const auto audio = audioOf (p);
        const auto whole = zor::host::measureTruePeak (audio, p.fs, ceilingDb);
        // The overs are what the fixture put there: lone samples, and the run at the end.
        ASSERT_GE (whole.overs, 3) << p.name;

        int64_t clamped = 0;
        for (int ch = 0; ch < p.channels; ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                clamped += std::abs (audio.getSample (ch, i)) >= clampLevel ? 1 : 0;

        for (const auto& c : chunkings)
        {
            const auto label = labelOf (p, c);
            zor::host::PeakMeter meter (p.fs, p.channels, ceilingDb, clampLevel);
            feed (meter, audio, c);
            const auto ours = meter.finish();
            EXPECT_SAME_BITS (ours.truePeakDbtp, whole.truePeakDbtp, label);
            EXPECT_EQ (ours.oversampling, whole.oversampling) << label;
            EXPECT_EQ (ours.overs, whole.overs) << label;
            EXPECT_EQ (firstDifference (ours.overSeconds, whole.overSeconds), "") << label;
            EXPECT_EQ (ours.clampedSamples, clamped) << label;
        }
    }
}

TEST (ChunkedMeters, TimelineMeterGivesTheWholeBuffersCurves)
{
    for (const auto& p : programmes)
    {
        const auto audio = audioOf (p);
        for (const auto withTruePeak : { false, true })
        {
            const auto whole = zor::host::measureTimeline (audio, p.fs, withTruePeak);
            ASSERT_EQ (whole.truePeakDbtp.size(), withTruePeak ? whole.shortTermLufs.size() : 0u) << p.name;
            for (const auto& c : chunkings)
            {
                const auto label = labelOf (p, c) + (withTruePeak ? ", with the true peak" : "");
                zor::host::TimelineMeter meter (p.fs, p.channels, p.seconds, withTruePeak);
                feed (meter, audio, c);
                const auto ours = meter.finish();
                EXPECT_SAME_BITS (ours.stepSeconds, whole.stepSeconds, label);
                EXPECT_EQ (firstDifference (ours.shortTermLufs, whole.shortTermLufs), "") << label;
                EXPECT_EQ (firstDifference (ours.truePeakDbtp, whole.truePeakDbtp), "") << label;
            }
        }
    }
}

TEST (ChunkedMeters, SpectrumMeterGivesTheWholeBuffersBands)
{
    for (const auto& p : programmes)
    {
        const auto audio = audioOf (p);
        const auto whole = zor::host::measureBandSpectrum (audio, p.fs, 6, p.spectrumWindows);
        ASSERT_FALSE (whole.levelDb.empty()) << p.name;
        for (const auto& c : chunkings)
        {
            const auto label = labelOf (p, c);
            zor::host::SpectrumMeter meter (p.fs, p.channels, audio.getNumSamples(), 6, p.spectrumWindows);
            feed (meter, audio, c);
            const auto ours = meter.finish();
            EXPECT_EQ (firstDifference (ours.centreHz, whole.centreHz), "") << label;
            EXPECT_EQ (firstDifference (ours.levelDb, whole.levelDb), "") << label;
        }
    }
}
} // namespace
