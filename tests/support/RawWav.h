#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace zor::test
{
// A WAV file byte by byte, in the layouts JUCE's writer does not make: samples
// narrower than their container, WAVE_FORMAT_EXTENSIBLE, the sizes a program
// writing to a pipe leaves in its header.
struct RawWav
{
    int channels = 2;
    int rate = 48000;
    int containerBits = 16; // each sample's room in the file
    int bitsPerSample = 16; // the fmt chunk's own field
    int validBits = 0; // WAVE_FORMAT_EXTENSIBLE's; 0 writes a plain PCM fmt chunk
    std::optional<uint32_t> riffSize, dataSize; // else the true ones

    // Interleaved integer codes of `depth` bits, left-justified in their container.
    juce::MemoryBlock bytes (const std::vector<int32_t>& codes, int depth) const
    {
        juce::MemoryOutputStream data;
        for (const auto code : codes)
        {
            const auto word = static_cast<uint32_t> (code) << (containerBits - depth);
            for (int b = 0; b < containerBits / 8; ++b)
                data.writeByte (static_cast<char> (word >> (8 * b)));
        }
        juce::MemoryOutputStream fmt;
        const auto blockAlign = channels * containerBits / 8;
        fmt.writeShort (static_cast<short> (validBits > 0 ? 0xfffe : 1));
        fmt.writeShort (static_cast<short> (channels));
        fmt.writeInt (rate);
        // A header field of 32 bits: a byte rate past it (65 535 channels) wraps, as a writer's would.
        fmt.writeInt (static_cast<int> (static_cast<uint32_t> (rate) * static_cast<uint32_t> (blockAlign)));
        fmt.writeShort (static_cast<short> (blockAlign));
        fmt.writeShort (static_cast<short> (bitsPerSample));
        if (validBits > 0)
        {
            static const uint8_t pcm[16] = { 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
            fmt.writeShort (22);
            fmt.writeShort (static_cast<short> (validBits));
            fmt.writeInt (channels == 2 ? 3 : 4); // front left and right, or centre
            fmt.write (pcm, sizeof (pcm));
        }
        juce::MemoryOutputStream file;
        const auto body = 4 + 8 + fmt.getDataSize() + 8 + data.getDataSize();
        file.write ("RIFF", 4);
        file.writeInt (static_cast<int> (riffSize.value_or (static_cast<uint32_t> (body))));
        file.write ("WAVEfmt ", 8);
        file.writeInt (static_cast<int> (fmt.getDataSize()));
        file << fmt.getMemoryBlock();
        file.write ("data", 4);
        file.writeInt (static_cast<int> (dataSize.value_or (static_cast<uint32_t> (data.getDataSize()))));
        file << data.getMemoryBlock();
        return file.getMemoryBlock();
    }
};
} // namespace zor::test
