#include "audiofile/MeasuredInput.h"

#include "measure/BufferRange.h"

namespace zor::host
{
juce::Result MeasuredInput::read (const juce::File& file, double loudestSeconds, const ProgressFn& progress)
{
    // The buffer is sized before the first frame arrives; the meters start then.
    const auto follow = [&] (int framesRead)
    {
        if (! measuring)
        {
            const auto channels = in.samples.getNumChannels();
            programmeMeter.emplace (in.sampleRate, channels, in.samples.getNumSamples() / in.sampleRate,
                                    loudestSeconds);
            peakMeter.emplace (in.sampleRate, channels);
            measuring.emplace (in.samples.getNumSamples(),
                               [this] (int from, int to) { addRange (*programmeMeter, in.samples, from, to); });
            peaking.emplace (in.samples.getNumSamples(),
                             [this] (int from, int to) { addRange (*peakMeter, in.samples, from, to); });
        }
        measuring->publish (framesRead);
        peaking->publish (framesRead);
    };
    return readAudioFile (file, in, progress, follow);
}

LoudnessFigures MeasuredInput::programme()
{
    measuring->finish();
    return programmeMeter->finish();
}

TruePeakFigures MeasuredInput::truePeak()
{
    peaking->finish();
    return peakMeter->finish();
}
} // namespace zor::host
