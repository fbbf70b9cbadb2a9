#pragma once

#include "audiofile/AudioFiles.h"

#include <functional>
#include <future>
#include <memory>
#include <string>

// IN opened once and read in stretches, as often as a render needs it, so that
// no pass holds the whole file: every check readAudioFile makes happens on
// open, and a FLAC stream's decode check runs beside the reads.
namespace zor::host
{
class AudioInput
{
public:
    AudioInput();
    ~AudioInput();

    // Mono or stereo, at least one frame, in the format its first bytes name.
    juce::Result open (const juce::File& file);

    const juce::File& file() const noexcept { return source; }
    const AudioFileInfo& info() const noexcept { return header; }
    bool lossy() const noexcept;

    // A lossy file decoded once through keeps its samples for the reads after
    // it, up to this many bytes; beyond it, each read decodes it again.
    void keepDecodedUpTo (int64_t bytes);
    bool keepsDecoded() const noexcept { return cache.getNumSamples() > 0; }

    // Frames [start, start + count) of IN into `into` from frame `at`. Samples
    // that are no numbers read as silence, counted in info() on the first read
    // from the start through. One thread at a time.
    juce::Result read (juce::AudioBuffer<float>& into, int at, int64_t start, int count);

    // Never seeks: a stretch behind the last read opens the file again, one ahead
    // is decoded up to. Reading the stretches in order then decodes the file once.
    void readForwardsOnly() noexcept { forwardOnly = true; }

    // Damage the reader passes over in silence (a FLAC stream's): waits for its check.
    juce::Result damage();

private:
    juce::Result decode (juce::AudioBuffer<float>& into, int at, int64_t start, int count);
    juce::Result decodeUpTo (int64_t start);

    juce::File source;
    AudioFileInfo header;
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::future<std::string> flacCheck;
    // A reader that cannot seek is only ever read forwards, from a new one where need be.
    bool forwardOnly = false;
    std::function<std::unique_ptr<juce::AudioFormatReader>()> reopen;
    int64_t readerAt = 0; // the frame after the reader's last
    juce::AudioBuffer<float> cache;
    int64_t cached = 0; // frames of the cache filled, from the start
    int64_t counted = 0; // frames whose odd samples are counted, from the start

    JUCE_DECLARE_NON_COPYABLE (AudioInput)
};
} // namespace zor::host
