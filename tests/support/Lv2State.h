#pragma once

#include <juce_core/juce_core.h>

// An LV2 host saves the plug-in's state as Turtle text (lilv's); in it, JUCE's
// LV2 client keeps the processor's own chunk as a base64 string under
// <URI:StateString>. A session file can be edited there, as a host's would.
namespace zor::test
{
// The characters of the chunk's string literal, or {-1, -1}.
inline std::pair<int, int> lv2ChunkLiteral (const juce::String& text, const juce::String& pluginUri)
{
    const auto key = "<" + pluginUri + ":StateString>";
    const auto at = text.indexOf (key);
    if (at < 0)
        return { -1, -1 };
    const auto begin = text.indexOfChar (at + key.length(), '"') + 1;
    const auto end = begin > 0 ? text.indexOfChar (begin, '"') : -1;
    return end > begin ? std::pair { begin, end } : std::pair { -1, -1 };
}

inline juce::MemoryBlock processorChunkIn (const juce::MemoryBlock& lv2State, const juce::String& pluginUri)
{
    const auto text = lv2State.toString();
    const auto [begin, end] = lv2ChunkLiteral (text, pluginUri);
    juce::MemoryBlock chunk;
    if (begin >= 0)
        chunk.fromBase64Encoding (text.substring (begin, end));
    return chunk;
}

// The same saved state with another processor chunk in it; empty if it holds none.
inline juce::MemoryBlock withProcessorChunk (const juce::MemoryBlock& lv2State, const juce::String& pluginUri,
                                             const juce::MemoryBlock& chunk)
{
    const auto text = lv2State.toString();
    const auto [begin, end] = lv2ChunkLiteral (text, pluginUri);
    if (begin < 0)
        return {};
    const auto edited = text.substring (0, begin) + chunk.toBase64Encoding() + text.substring (end);
    return juce::MemoryBlock (edited.toRawUTF8(), edited.getNumBytesAsUTF8());
}
} // namespace zor::test
