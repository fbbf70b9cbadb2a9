/*
 * Reads IN once, chunk by chunk, into a ChunkRing whose consumer threads each feed their own
 * meters: programme loudness and true peak always, timeline and spectrum too when forPicture is
 * set. Only after every chunk is consumed, and the input reports no damage, are the meters
 * finished and their figures stored.
 */
#include "audiofile/MeasuredInput.h"

#include "audiofile/ChunkRing.h"

namespace zor::host
{
juce::Result MeasuredInput::read (AudioInput& input, const MeasureOptions& options, bool forPicture,
                                  const ProgressFn& progress)
{
    const auto& info = input.info();
    // One second beyond the file's length: 44100 frames at 44100 Hz give 2.0.
    const auto seconds = info.frames / info.sampleRate + 1.0;
    ProgrammeMeter programmeMeter (info.sampleRate, info.channels, seconds, options.findLoudestSeconds);
    PeakMeter peakMeter (info.sampleRate, info.channels, options.ceilingDb);
    std::optional<TimelineMeter> timelineMeter;
    std::optional<SpectrumMeter> spectrumMeter;
    std::vector<ChunkRing::Consume> consumers {
        [&] (const Chunk& c) { programmeMeter.add (c.channels(), c.frames); },
        [&] (const Chunk& c) { peakMeter.add (c.channels(), c.frames); },
    };
    if (forPicture)
    {
        timelineMeter.emplace (info.sampleRate, info.channels, seconds, false);
        spectrumMeter.emplace (info.sampleRate, info.channels, info.frames);
        consumers.push_back (
            [&] (const Chunk& c)
            {
                timelineMeter->add (c.channels(), c.frames);
                spectrumMeter->add (c.channels(), c.frames);
            });
    }

    auto result = juce::Result::ok();
    {
        // Leaving this scope destroys the ring, which closes it and joins its threads, so every
        // published chunk is measured before the meters are finished below.
        ChunkRing ring (info.channels, chunkFrames, std::move (consumers));
        for (int start = 0; start < info.frames && result.wasOk(); start += chunkFrames)
        {
            auto& chunk = ring.next();
            chunk.start = start;
            chunk.frames = std::min (chunkFrames, info.frames - start);
            // A failed read breaks before publish, so consumers never see the half-filled buffer.
            if (result = input.read (chunk.audio, 0, start, chunk.frames); result.failed())
                break;
            ring.publish();
            if (progress)
                progress (static_cast<double> (start + chunk.frames) / info.frames);
        }
    }
    if (result.failed())
        return result;
    // Waits for any FLAC check that ran beside the reads.
    if (auto r = input.damage(); r.failed())
        return r;

    programmeFigures = programmeMeter.finish();
    steps = programmeMeter.stepEnergies();
    stepLength = programmeMeter.stepFrames();
    peakFigures = peakMeter.finish();
    if (forPicture)
    {
        overTime = timelineMeter->finish();
        bands = spectrumMeter->finish();
    }
    return juce::Result::ok();
}
} // namespace zor::host
