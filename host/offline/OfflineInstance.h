#pragma once

#include "offline/RenderActivity.h"
#include "offline/RenderSettings.h"

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

class VeskaEditor;

// One instance of the plug-in driven offline the way a DAW drives it: a mono or
// stereo layout, prepared for a rate and a block size, its parameters set or a
// state restored, and blocks played through it. Made from the processor linked
// in, or from a built bundle through VST3 hosting; the learn, the chain's
// activity and the editor are the linked-in processor's alone. Made, set and
// saved on the message thread; played on whichever thread plays it.
namespace zor::host
{
class OfflineInstance
{
public:
    // The processor linked in, or nullptr when it refuses the layout.
    static std::unique_ptr<OfflineInstance> linkedIn (int channels, double sampleRate, int blockSize);

    // The bundle's first audio effect, or nullptr and the reason in `error`.
    static std::unique_ptr<OfflineInstance> fromBundle (const juce::File& bundle, int channels, double sampleRate,
                                                        int blockSize, juce::String& error);

    ~OfflineInstance();

    juce::AudioProcessor& processor() noexcept { return *instance; }
    // The processor linked in; only an instance made by linkedIn() has one.
    VeskaProcessor& linked() noexcept;
    bool isLinkedIn() const noexcept { return veska != nullptr; }

    int blockSize() const noexcept { return block; }
    double sampleRate() const noexcept { return rate; }
    int channels() const noexcept { return channelCount; }

    // Linked in: a parameter by its id, in its own units (a parameter it does not
    // have reads 0 and takes nothing).
    void apply (const RenderSettings& settings);
    void setParameter (const char* id, float value);
    float parameter (const char* id);
    // Turns bypass off (a bypassed processor passes the audio undelayed, which no
    // render wants); whether it was on.
    bool switchBypassOff();

    // The processor refuses a state that is not a usable one without a word; a
    // bundle's component says whether it took it.
    juce::Result restoreState (const juce::MemoryBlock& state);
    juce::Result saveState (juce::MemoryBlock& state);

    // After every block of a render (the pre-roll's too): the OUT frames
    // [first, first + count) it took in, before OUT's start where first is negative.
    using AfterBlock = std::function<void (int64_t first, int count)>;

    // `blocks` whole blocks of `programme` from `*position` (or its start),
    // played again from its start where it ends, as a loop would be; `*position`
    // moves on past them.
    void play (const juce::AudioBuffer<float>& programme, int blocks, int* position = nullptr);

    // Every sample through the processor in blocks (the last one shorter), in
    // place and without latency handling; `afterBlock` hears each block's length.
    void process (juce::AudioBuffer<float>& audio, const std::function<void (int frames)>& afterBlock = {});

    struct Learned
    {
        juce::MemoryBlock state;
        float gainDb = 0.0f, tiltDb = 0.0f;
        int start = 0; // first frame taken in
        int frames = 0; // frames taken in: whole blocks, the audio repeated when shorter
        float windowLufs = 0.0f; // what the plug-in's meter heard over those frames
    };

    // Linked in: presses learn and plays the audio from `start` until the
    // analysis ends; its state afterwards holds what was learned.
    Learned learn (const juce::AudioBuffer<float>& audio, int start);

    // Silence played before the audio so that the make-up gain has finished its
    // ramp from unity when the first sample arrives: whole blocks.
    int preRollFrames() const noexcept;

    // Renders `in` into `out` (the same size, or the same buffer): pre-roll,
    // latency removed at the start and the delay flushed with silence at the
    // end, so the result is as long as the input and aligned with it.
    // `afterBlock` hears, after every block, the frames of `out` it took in; `activity`,
    // when given (linked in), adds up the chain's activity over OUT.
    void render (const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out,
                 const AfterBlock& afterBlock = {}, RenderActivity* activity = nullptr);

    // The same in place, with the fraction done for a progress display.
    void render (juce::AudioBuffer<float>& audio, const std::function<void (double done)>& progress = {});

    // Linked in: the plug-in's window, as a host opens it.
    std::unique_ptr<VeskaEditor> editor();

private:
    OfflineInstance (std::unique_ptr<juce::AudioProcessor> processor, VeskaProcessor* linkedProcessor, int channels,
                     double sampleRate, int blockSize);
    bool prepare();

    std::unique_ptr<juce::AudioProcessor> instance;
    VeskaProcessor* veska = nullptr;
    int channelCount = 2;
    double rate = 48000.0;
    int block = 512;

    JUCE_DECLARE_NON_COPYABLE (OfflineInstance)
};
} // namespace zor::host
