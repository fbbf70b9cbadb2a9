#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace zor::host
{
// Follower's thread: frames [from, to) of a buffer that is still being filled, to a meter that takes chunks.
template <typename Meter>
void addRange (Meter& meter, const juce::AudioBuffer<float>& audio, int from, int to)
{
    std::vector<const float*> channels (static_cast<size_t> (audio.getNumChannels()));
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        channels[static_cast<size_t> (ch)] = audio.getReadPointer (ch, from);
    meter.add (channels.data(), to - from);
}
} // namespace zor::host
