#include "audiofile/MeasuredInput.h"

namespace zor::host
{
juce::Result MeasuredInput::read (const juce::File& file, double loudestSeconds, const ProgressFn& progress)
{
    // The buffer is sized before the first frame arrives; the meters start then.
    const auto follow = [&] (int framesRead)
    {
        if (! measuring)
        {
            programmeMeter.emplace (in.samples, in.sampleRate, loudestSeconds);
            peakMeter.emplace (in.samples, in.sampleRate);
            measuring.emplace (in.samples.getNumSamples(),
                               [this] (int from, int to) { programmeMeter->add (from, to); });
            peaking.emplace (in.samples.getNumSamples(), [this] (int from, int to) { peakMeter->add (from, to); });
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
