/*
 * Runs one processor instance offline over a whole buffer. Parameters are found by ID and set or
 * read in real units. learn() feeds blocks from a start frame, looping the file, until the
 * processor's analysis ends. It returns the saved state, the computed gains and a loudness reading
 * over the same frames. makeRenderProcessor() restores such a state into a fresh instance with
 * bypass forced off. render() plays pre-roll silence, the input and latency-flushing silence, then
 * copies the output back shifted by pre-roll plus latency. RenderActivity maps each block's chain
 * activity onto the output frames it lands on.
 */
#include "render/OfflineRenderer.h"

#include "LoudnessMeter.h"
#include "Product.h"

#include <algorithm>
#include <cmath>

namespace zor::host
{
namespace
{
// Linear scan that considers only ranged parameters and returns the first whose paramID matches,
// or nullptr when none does.
juce::RangedAudioParameter* findParameter (juce::AudioProcessor& processor, const char* id)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->paramID == id)
            return ranged;
    return nullptr;
}

// The value is in real units and is mapped to 0..1 through the parameter's own range before the
// host is notified; an unknown ID is ignored.
void setParameter (juce::AudioProcessor& processor, const char* id, float value)
{
    if (auto* p = findParameter (processor, id))
        p->setValueNotifyingHost (p->convertTo0to1 (value));
}

// What the processor's input meter measured: frames of channel 0 and, on a
// stereo bus, channel 1, from a cleared meter.
float meterReading (const juce::AudioBuffer<float>& audio, double sampleRate, int start, int frames)
{
    const auto channels = audio.getNumChannels();
    zor::LoudnessMeter meter;
    meter.prepare (sampleRate, static_cast<size_t> (channels));
    const auto* x0 = audio.getReadPointer (0);
    // On a mono buffer the second pointer falls back to channel 0, so the frame array never points
    // at a channel that does not exist.
    const auto* x1 = audio.getReadPointer (channels > 1 ? 1 : 0);
    const auto total = audio.getNumSamples();
    for (int i = 0; i < frames; ++i)
    {
        // Wraps like learn's loop: with 1000 frames, start 900 and i 150, n is 50.
        const auto n = (start + i) % total;
        const float* frame[] = { x0 + n, x1 + n };
        meter.push (frame, static_cast<size_t> (channels));
    }
    return meter.shortTermLufs();
}
} // namespace

// Each field is applied only when present. Indices go in as real values and the parameter's range
// maps them.
void applySettings (juce::AudioProcessor& processor, const RenderSettings& settings)
{
    if (settings.targetIndex)
        setParameter (processor, Params::target, static_cast<float> (*settings.targetIndex));
    if (settings.toneIndex)
        setParameter (processor, Params::tone, static_cast<float> (*settings.toneIndex));
    if (settings.intensity)
        setParameter (processor, Params::intensity, *settings.intensity);
    if (settings.ceilingDb)
        setParameter (processor, Params::ceiling, *settings.ceilingDb);
    if (settings.limiterIndex)
        setParameter (processor, Params::limiter, static_cast<float> (*settings.limiterIndex));
}

// Reads the normalised value back in real units; an unknown ID gives 0, the same as a real 0.
float parameterValue (juce::AudioProcessor& processor, const char* id)
{
    auto* p = findParameter (processor, id);
    return p != nullptr ? p->convertFrom0to1 (p->getValue()) : 0.0f;
}

// Any channel count other than 1 gets a stereo layout; nullptr means the processor refused the
// layout.
std::unique_ptr<VeskaProcessor> makeProcessor (int channels, double sampleRate, int blockSize)
{
    auto processor = std::make_unique<VeskaProcessor>();
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! processor->setBusesLayout (layout))
        return nullptr;
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    return processor;
}

LearnResult learn (const juce::AudioBuffer<float>& audio, double sampleRate, int start, const RenderSettings& settings,
                   const juce::MemoryBlock& restore)
{
    LearnResult result;
    const auto channels = audio.getNumChannels();
    const auto total = audio.getNumSamples();
    const auto blockSize = settings.blockSize;
    auto processor = makeProcessor (channels, sampleRate, blockSize);
    // An empty buffer or a refused layout gives the default result: no state and 0 frames.
    if (processor == nullptr || total == 0)
        return result;
    // Restored before applySettings so that the given settings override the restored values.
    if (! restore.isEmpty())
        processor->setStateInformation (restore.getData(), static_cast<int> (restore.getSize()));
    applySettings (*processor, settings);

    processor->startLearning();
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    // A file shorter than the analysis is played again from its start, as a loop would be.
    const auto limit = static_cast<int> (std::ceil (product::learnSeconds * sampleRate / blockSize)) + 2;
    result.start = start;
    // Stops as soon as the processor clears its analysing flag, or at the cap.
    for (int b = 0; b < limit && processor->analysing.load(); ++b)
    {
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < blockSize; ++i)
                block.setSample (ch, i, audio.getSample (ch, (start + result.frames + i) % total));
        processor->processBlock (block, midi);
        // Counts whole blocks, so frames may run past the audio's length and past the analysis
        // itself.
        result.frames += blockSize;
    }

    processor->getStateInformation (result.state);
    result.gainDb = processor->computedGainDb.load();
    result.tiltDb = processor->computedTiltDb.load();
    // A fresh meter over exactly the frames that were fed, wrapped the same way.
    result.windowLufs = meterReading (audio, sampleRate, start, result.frames);
    return result;
}

// Each view aliases the buffer's own channel pointers at an offset, so the processing happens in
// place. For example, 1000 frames in 512-frame blocks are processed as 512 and then 488.
void processBlocks (juce::AudioProcessor& processor, juce::AudioBuffer<float>& audio, int blockSize)
{
    juce::MidiBuffer midi;
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), audio.getNumChannels(), start,
                                       std::min (blockSize, audio.getNumSamples() - start));
        processor.processBlock (view, midi);
    }
}

int preRollFrames (double sampleRate, int blockSize)
{
    const auto ramp = static_cast<int> (product::gainRampSeconds * sampleRate);
    // Rounds the ramp up to whole blocks: 2400 frames with 512-frame blocks gives (2400 + 511) /
    // 512 = 5 blocks, or 2560 frames. A zero ramp gives 0.
    return (ramp + blockSize - 1) / blockSize * blockSize;
}

std::unique_ptr<VeskaProcessor> makeRenderProcessor (const juce::MemoryBlock& state, int channels, double sampleRate,
                                                     const RenderSettings& settings, bool& bypassWasOn)
{
    auto processor = makeProcessor (channels, sampleRate, settings.blockSize);
    if (processor == nullptr)
        return nullptr;
    processor->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    applySettings (*processor, settings);
    // Read after the state and the settings are applied, so it reports the bypass those two left.
    // It is then forced off.
    bypassWasOn = parameterValue (*processor, Params::bypass) > 0.5f;
    setParameter (*processor, Params::bypass, 0.0f);
    return processor;
}

void RenderActivity::add (const zor::ChainActivity& block, int first, int count, int frames)
{
    // Skips blocks that land wholly before OUT starts (pre-roll, latency) or after it ends.
    if (first + count <= 0 || first >= frames)
        return;
    total.add (block);
    if (stepFrames <= 0)
        return;
    // Sized to ceil(frames / stepFrames) steps on each call; new steps start at 0.
    limiterLargestDb.resize (static_cast<size_t> ((frames + stepFrames - 1) / stepFrames), 0.0f);
    // Clips the block to [0, frames) and maps it to steps. With a step of 100, first -30, count
    // 512 and frames 1000, the block covers steps 0 through (482 - 1) / 100 = 4.
    const auto from = std::max (first, 0) / stepFrames, to = (std::min (first + count, frames) - 1) / stepFrames;
    for (auto s = from; s <= to; ++s)
        limiterLargestDb[static_cast<size_t> (s)] =
            std::max (limiterLargestDb[static_cast<size_t> (s)], block.limiterLargestDb);
}

void render (VeskaProcessor& processor, const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out,
             int blockSize, const std::function<void (int)>& written, RenderActivity* activity)
{
    const auto channels = in.getNumChannels();
    const auto frames = in.getNumSamples();
    jassert (out.getNumChannels() == channels && out.getNumSamples() == frames);
    const auto head = preRollFrames (processor.getSampleRate(), blockSize);
    const auto latency = processor.getLatencySamples();
    // For example, a head of 2560, 1000 frames and a latency of 64 give 3624 frames, fed as seven
    // 512-frame blocks and a last block of 40.
    const auto total = head + frames + latency;

    // In place works too: a block reads input frames at or after every frame it writes.
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += blockSize)
    {
        const auto count = std::min (blockSize, total - start);
        for (int ch = 0; ch < channels; ++ch)
        {
            auto* x = block.getWritePointer (ch);
            const auto* source = in.getReadPointer (ch);
            for (int i = 0; i < count; ++i)
            {
                // Input index of this frame: zeros before the head and after the input's end.
                const auto n = start + i - head;
                x[i] = n >= 0 && n < frames ? source[n] : 0.0f;
            }
        }

        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), channels, 0, count);
        processor.processBlock (view, midi);
        if (activity != nullptr)
            activity->add (processor.lastBlockActivity(), start - head - latency, count, frames);

        for (int ch = 0; ch < channels; ++ch)
        {
            const auto* y = block.getReadPointer (ch);
            auto* destination = out.getWritePointer (ch);
            for (int i = 0; i < count; ++i)
                if (const auto n = start + i - head - latency; n >= 0 && n < frames)
                    destination[n] = y[i];
        }

        if (written)
            written (juce::jlimit (0, frames, start + count - head - latency));
    }
}

void render (VeskaProcessor& processor, juce::AudioBuffer<float>& audio, int blockSize, const ProgressFn& progress)
{
    const auto frames = audio.getNumSamples();
    render (processor, audio, audio, blockSize,
            [&progress, frames] (int written)
            {
                if (progress)
                    progress (frames > 0 ? static_cast<double> (written) / frames : 1.0);
            });
}
} // namespace zor::host
