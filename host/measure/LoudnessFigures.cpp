#include "measure/LoudnessFigures.h"

#include "measure/Meters.h"

namespace zor::host
{
void LoudnessFigures::take (TruePeakFigures&& peaks)
{
    truePeakDbtp = peaks.truePeakDbtp;
    truePeakOversampling = peaks.oversampling;
    overs = peaks.overs;
    overSeconds = std::move (peaks.overSeconds);
}

LoudnessFigures measureProgramme (const juce::AudioBuffer<float>& audio, double sampleRate,
                                  const MeasureOptions& options)
{
    ProgrammeMeter meter (audio, sampleRate, options.findLoudestSeconds);
    meter.add (0, audio.getNumSamples());
    return meter.finish();
}

TruePeakFigures measureTruePeak (const juce::AudioBuffer<float>& audio, double sampleRate,
                                 std::optional<double> ceilingDb)
{
    PeakMeter meter (audio, sampleRate, ceilingDb);
    meter.add (0, audio.getNumSamples());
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
