#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <ebur128.h>

#include <memory>
#include <vector>

// libebur128 for JUCE buffers: an owning handle, and frames interleaved as it takes them.
namespace zor::host
{
struct Ebur128Deleter
{
    void operator() (ebur128_state* st) const noexcept { ebur128_destroy (&st); }
};
using Ebur128State = std::unique_ptr<ebur128_state, Ebur128Deleter>;

inline Ebur128State makeEbur128 (int channels, double sampleRate, int mode)
{
    return Ebur128State (
        ebur128_init (static_cast<unsigned int> (channels), static_cast<unsigned long> (sampleRate), mode));
}

class Interleaver
{
public:
    explicit Interleaver (const juce::AudioBuffer<float>& a)
        : audio (a)
    {
    }

    // Frames [start, start + count) interleaved; frames outside the audio are zero.
    const float* frames (int start, int count)
    {
        const auto channels = audio.getNumChannels();
        scratch.resize (static_cast<size_t> (count * channels));
        for (int ch = 0; ch < channels; ++ch)
        {
            const auto* x = audio.getReadPointer (ch);
            for (int i = 0; i < count; ++i)
            {
                const auto n = start + i;
                scratch[static_cast<size_t> (i * channels + ch)] = n >= 0 && n < audio.getNumSamples() ? x[n] : 0.0f;
            }
        }
        return scratch.data();
    }

private:
    const juce::AudioBuffer<float>& audio;
    std::vector<float> scratch;
};
} // namespace zor::host
