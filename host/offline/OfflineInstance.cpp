/*
 * Drives one plug-in processor offline the way a host would: either the linked-in VeskaProcessor
 * or the first effect of a loaded bundle. The factories construct an instance and then prepare it
 * with its layout, rate and block size, and they return nullptr when that fails. Parameters are
 * found by id in the processor's list. State goes through the processor's own calls when linked
 * in, and through component state otherwise. play and learn loop the programme in whole blocks,
 * process runs a buffer in place, and render hands the work to a RenderStream, which adds
 * pre-roll, latency removal and the flush.
 */
#include "offline/OfflineInstance.h"

#include "bundle/Vst3Bundle.h"
#include "offline/RenderStream.h"

#include "Product.h"
#include "editor/PluginEditor.h"

#include <algorithm>
#include <cmath>

namespace zor::host
{
namespace
{
// Searches every parameter on each call; only ranged parameters whose paramID matches exactly
// count, and nullptr comes back when none does.
juce::RangedAudioParameter* findParameter (juce::AudioProcessor& processor, const char* id)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->paramID == id)
            return ranged;
    return nullptr;
}

// Any count other than 1 gets stereo, for input and output alike.
juce::AudioProcessor::BusesLayout layoutOf (int channels)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    return layout;
}
} // namespace

OfflineInstance::OfflineInstance (std::unique_ptr<juce::AudioProcessor> processor, VeskaProcessor* linkedProcessor,
                                  int channels, double sampleRate, int blockSize)
    : instance (std::move (processor))
    , veska (linkedProcessor)
    , channelCount (channels)
    , rate (sampleRate)
    , block (blockSize)
{
}

OfflineInstance::~OfflineInstance() = default;

bool OfflineInstance::prepare()
{
    if (! instance->setBusesLayout (layoutOf (channelCount)))
        return false;
    // The rate and block size are stored on the processor first, then handed to prepareToPlay as
    // the same pair.
    instance->setRateAndBufferSizeDetails (rate, block);
    instance->prepareToPlay (rate, block);
    return true;
}

std::unique_ptr<OfflineInstance> OfflineInstance::linkedIn (int channels, double sampleRate, int blockSize)
{
    auto processor = std::make_unique<VeskaProcessor>();
    // The raw pointer is taken before ownership moves into the instance, which then owns the
    // processor that veska points to.
    auto* linked = processor.get();
    std::unique_ptr<OfflineInstance> made (
        new OfflineInstance (std::move (processor), linked, channels, sampleRate, blockSize));
    // If the layout is refused, the new instance and its processor are destroyed here.
    return made->prepare() ? std::move (made) : nullptr;
}

std::unique_ptr<OfflineInstance> OfflineInstance::fromBundle (const juce::File& bundle, int channels, double sampleRate,
                                                              int blockSize, juce::String& error)
{
    auto plugin = loadBundle (bundle, sampleRate, blockSize, error);
    if (plugin == nullptr)
        return nullptr;
    std::unique_ptr<OfflineInstance> made (
        new OfflineInstance (std::move (plugin), nullptr, channels, sampleRate, blockSize));
    if (made->prepare())
        return made;
    // prepare can only fail at setting the layout, so every failure is reported as a refused
    // channel count.
    error = "the plug-in refused " + juce::String (channels) + " channel(s)";
    return nullptr;
}

VeskaProcessor& OfflineInstance::linked() noexcept
{
    jassert (veska != nullptr);
    return *veska;
}

void OfflineInstance::apply (const RenderSettings& settings)
{
    // A field that is not given is not touched; index fields are passed as floats in the
    // parameter's own units.
    if (settings.targetIndex)
        setParameter (Params::target, static_cast<float> (*settings.targetIndex));
    if (settings.toneIndex)
        setParameter (Params::tone, static_cast<float> (*settings.toneIndex));
    if (settings.intensity)
        setParameter (Params::intensity, *settings.intensity);
    if (settings.ceilingDb)
        setParameter (Params::ceiling, *settings.ceilingDb);
    if (settings.limiterIndex)
        setParameter (Params::limiter, static_cast<float> (*settings.limiterIndex));
}

void OfflineInstance::setParameter (const char* id, float value)
{
    if (auto* p = findParameter (*instance, id))
        p->setValueNotifyingHost (p->convertTo0to1 (value));
}

float OfflineInstance::parameter (const char* id)
{
    auto* p = findParameter (*instance, id);
    return p != nullptr ? p->convertFrom0to1 (p->getValue()) : 0.0f;
}

bool OfflineInstance::switchBypassOff()
{
    // Bypass counts as on above 0.5 in its own units; it is read before it is cleared, so the
    // result describes the state before the call.
    const auto wasOn = parameter (Params::bypass) > 0.5f;
    setParameter (Params::bypass, 0.0f);
    return wasOn;
}

juce::Result OfflineInstance::restoreState (const juce::MemoryBlock& state)
{
    // Only fromBundle makes an instance without veska, and it passes in what loadBundle returned.
    if (veska == nullptr)
        return setComponentState (*static_cast<juce::AudioPluginInstance*> (instance.get()), state);
    // setStateInformation reports nothing, so ok is returned whatever the processor made of the
    // state.
    veska->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    return juce::Result::ok();
}

juce::Result OfflineInstance::saveState (juce::MemoryBlock& state)
{
    if (veska == nullptr)
        return getComponentState (*static_cast<juce::AudioPluginInstance*> (instance.get()), state);
    veska->getStateInformation (state);
    return juce::Result::ok();
}

void OfflineInstance::play (const juce::AudioBuffer<float>& programme, int blocks, int* position)
{
    const auto total = programme.getNumSamples();
    // start is never reduced, so position keeps growing past the programme's length while each
    // read wraps with the modulo. Example: total 1000, block 512, start 768: frames 768..999 and
    // then 0..279 are played, and position becomes 1280.
    auto start = position != nullptr ? *position : 0;
    juce::AudioBuffer<float> buffer (programme.getNumChannels(), block);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        for (int ch = 0; ch < programme.getNumChannels(); ++ch)
            for (int i = 0; i < block; ++i)
                buffer.setSample (ch, i, programme.getSample (ch, (start + i) % total));
        start += block;
        instance->processBlock (buffer, midi);
    }
    if (position != nullptr)
        *position = start;
}

void OfflineInstance::process (juce::AudioBuffer<float>& audio, const std::function<void (int)>& afterBlock)
{
    juce::MidiBuffer midi;
    // view aliases audio's own frames, so processing happens in place. Example: 1100 frames with
    // 512-frame blocks run as 512, 512 and 76.
    for (int start = 0; start < audio.getNumSamples(); start += block)
    {
        const auto count = std::min (block, audio.getNumSamples() - start);
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, count);
        instance->processBlock (view, midi);
        if (afterBlock)
            afterBlock (count);
    }
}

OfflineInstance::Learned OfflineInstance::learn (const juce::AudioBuffer<float>& audio, int start)
{
    Learned result;
    auto& processor = linked();
    // An empty buffer returns the default Learned before learning starts, so play is never asked
    // to wrap over zero frames.
    if (audio.getNumSamples() == 0)
        return result;

    processor.startLearning();
    // A file shorter than the analysis is played again from its start, as a loop would be.
    const auto limit = static_cast<int> (std::ceil (product::learnSeconds * rate / block)) + 2;
    result.start = start;
    auto position = start;
    // analysing is checked before each block, so the loop stops after the block in which the
    // processor clears it.
    for (int b = 0; b < limit && processor.analysing.load(); ++b)
        play (audio, 1, &position);
    // Every frame played is counted, repeats of a short file included, so this can exceed the
    // audio's length.
    result.frames = position - start;

    // The state is saved after the analysis so that it carries what was learned; the Result of
    // saving is not checked.
    saveState (result.state);
    result.gainDb = processor.computedGainDb.load();
    result.tiltDb = processor.computedTiltDb.load();
    result.windowLufs = processor.learnedFromLufs.load();
    return result;
}

int OfflineInstance::preRollFrames() const noexcept
{
    // The ramp is truncated to whole frames, then rounded up to whole blocks. Example: a 0.05 s
    // ramp at 48 kHz is 2400 frames, and with 512-frame blocks that becomes 5 blocks, 2560 frames.
    const auto ramp = static_cast<int> (product::gainRampSeconds * rate);
    return (ramp + block - 1) / block * block;
}

void OfflineInstance::render (const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out,
                              const AfterBlock& afterBlock, RenderActivity* activity)
{
    const auto channels = in.getNumChannels();
    const auto frames = in.getNumSamples();
    jassert (out.getNumChannels() == channels && out.getNumSamples() == frames);
    // In place works too: a block takes in IN's frames before it gives OUT's, which lie behind them.
    RenderStream stream (
        *this, frames,
        [&] (const float* const* y, int64_t first, int count)
        {
            // The emitted pointers start at OUT frame first, so each run is copied to that same
            // position in out, channel by channel.
            for (int ch = 0; ch < channels; ++ch)
                std::copy (y[ch], y[ch] + count, out.getWritePointer (ch, static_cast<int> (first)));
        },
        activity, afterBlock);
    // The whole input is pushed in one call; the stream cuts it into blocks itself.
    stream.push (in.getArrayOfReadPointers(), frames);
    stream.finish();
}

void OfflineInstance::render (juce::AudioBuffer<float>& audio, const std::function<void (double)>& progress)
{
    const auto frames = audio.getNumSamples();
    render (audio, audio,
            [&progress, frames] (int64_t first, int count)
            {
                // first is negative through the pre-roll, and first + count runs past frames
                // through the flush, so the figure is clamped. Progress therefore stays 0 during
                // the pre-roll and 1 during the flush, and an empty buffer reports 1.0.
                const auto written = std::clamp<int64_t> (first + count, 0, frames);
                if (progress)
                    progress (frames > 0 ? static_cast<double> (written) / frames : 1.0);
            });
}

// linked() asserts that this instance was linked in; the returned pointer owns the editor, so the
// caller decides when it is deleted.
std::unique_ptr<VeskaEditor> OfflineInstance::editor()
{
    // The linked-in processor's editor is always its own window.
    return std::unique_ptr<VeskaEditor> (static_cast<VeskaEditor*> (linked().createEditorIfNeeded()));
}
} // namespace zor::host
