/*
 * Measures a whole buffer at once: measureProgramme feeds it as one chunk to a ProgrammeMeter,
 * measureTruePeak to a PeakMeter with no clamp level, and measureLoudness runs the two in turn and
 * moves the true-peak half into the loudness figures.
 */
#include "measure/LoudnessFigures.h"

#include "measure/Meters.h"

namespace zor::host
{
void LoudnessFigures::take (TruePeakFigures&& peaks)
{
    // Only these four fields are carried over; overSeconds is moved, so the caller's peaks must
    // not be read for it afterwards.
    truePeakDbtp = peaks.truePeakDbtp;
    truePeakOversampling = peaks.oversampling;
    overs = peaks.overs;
    overSeconds = std::move (peaks.overSeconds);
}

LoudnessFigures measureProgramme (const juce::AudioBuffer<float>& audio, double sampleRate,
                                  const MeasureOptions& options)
{
    // Passing the buffer's duration as expectedSeconds reserves room for every step, so process()
    // never grows the list here.
    ProgrammeMeter meter (sampleRate, audio.getNumChannels(), audio.getNumSamples() / sampleRate,
                          options.findLoudestSeconds);
    meter.add (audio.getArrayOfReadPointers(), audio.getNumSamples());
    return meter.finish();
}

TruePeakFigures measureTruePeak (const juce::AudioBuffer<float>& audio, double sampleRate,
                                 std::optional<double> ceilingDb)
{
    PeakMeter meter (sampleRate, audio.getNumChannels(), ceilingDb);
    meter.add (audio.getArrayOfReadPointers(), audio.getNumSamples());
    return meter.finish();
}

LoudnessFigures measureLoudness (const juce::AudioBuffer<float>& audio, double sampleRate,
                                 const MeasureOptions& options)
{
    auto figures = measureProgramme (audio, sampleRate, options);
    figures.take (measureTruePeak (audio, sampleRate, options.ceilingDb));
    return figures;
}
} // namespace zor::host
