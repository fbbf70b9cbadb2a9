#include "audiofile/AudioInput.h"

#include "audiofile/StreamIntegrity.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace zor::host
{
namespace
{
juce::String path (const juce::File& file) { return file.getFullPathName(); }

juce::Result fail (const juce::File& file, const juce::String& reason) { return fileFailure (file, reason); }

// JUCE's WAV reader allocates each metadata chunk ("bext", "smpl", "cue ", ...) at
// the size its header declares, before reading it: a damaged header of a few
// bytes can ask for 4 GB. Any chunk other than the audio must fit in the file;
// the audio's own length is checked once the reader is open.
juce::Result riffChunksFit (juce::InputStream& in)
{
    const auto total = in.getTotalLength();
    const auto form = static_cast<uint32_t> (in.readInt());
    const auto riff = juce::ByteOrder::littleEndianInt ("RIFF"), rf64 = juce::ByteOrder::littleEndianInt ("RF64");
    if (form != riff && form != rf64)
        return juce::Result::ok();
    in.skipNextBytes (4);
    if (static_cast<uint32_t> (in.readInt()) != juce::ByteOrder::littleEndianInt ("WAVE"))
        return juce::Result::ok();

    while (total - in.getPosition() >= 8)
    {
        char id[5] = {};
        in.read (id, 4);
        for (auto& c : id)
            c = c == 0 || (c >= 0x20 && c < 0x7f) ? c : '?'; // damaged ids go into the message
        const auto size = static_cast<int64_t> (static_cast<uint32_t> (in.readInt()));
        const auto left = total - in.getPosition();
        if (size > left && juce::String (id) == "data")
            return juce::Result::ok();
        if (size > left)
            return juce::Result::fail ("its '" + juce::String (id) + "' chunk claims " + juce::String (size)
                                       + " bytes, but only " + juce::String (left) + " follow");
        in.skipNextBytes (size + (size & 1));
    }
    return juce::Result::ok();
}

enum class Container
{
    unknown,
    wav,
    aiff,
    flac,
    ogg
};

// By the file's first bytes, whatever its name says.
Container containerOf (const juce::File& file)
{
    juce::FileInputStream in (file);
    uint8_t head[12] = {};
    if (! in.openedOk() || in.read (head, sizeof (head)) < 4)
        return Container::unknown;
    const auto is = [&head] (const char* magic, int at = 0) { return std::memcmp (head + at, magic, 4) == 0; };
    if ((is ("RIFF") || is ("RF64")) && is ("WAVE", 8))
        return Container::wav;
    if (is ("FORM") && (is ("AIFF", 8) || is ("AIFC", 8)))
        return Container::aiff;
    if (is ("OggS"))
        return Container::ogg;
    if (is ("fLaC"))
        return Container::flac;
    // An ID3v2 tag before the FLAC stream: 10 bytes, its syncsafe size, maybe a footer.
    if (std::memcmp (head, "ID3", 3) == 0)
    {
        const auto size = (head[6] & 0x7f) << 21 | (head[7] & 0x7f) << 14 | (head[8] & 0x7f) << 7 | (head[9] & 0x7f);
        char magic[4] = {};
        return in.setPosition (10 + size + ((head[5] & 0x10) != 0 ? 10 : 0)) && in.read (magic, 4) == 4
                && std::memcmp (magic, "fLaC", 4) == 0
            ? Container::flac
            : Container::unknown;
    }
    return Container::unknown;
}

juce::AudioFormat* formatFor (Container container)
{
    static constexpr const char* extensions[] = { "", ".wav", ".aiff", ".flac", ".ogg" };
    return audioFormats().findFormatForFileExtension (extensions[static_cast<int> (container)]);
}

// What a WAV or AIFF header says in the fields JUCE's readers take differently:
// channel counts as 16-bit signed, AIFF frame counts as 32-bit signed, and a WAV
// frame as channels * bitsPerSample / 8 rather than its block align.
struct PcmHeader
{
    int channels = -1; // -1: not found
    int64_t declaredFrames = -1; // AIFF's COMM
    int validBits = 0; // the source's depth where it is less than its container's
    // Bytes to lay over the file's first ones, so that JUCE reads it right.
    juce::MemoryBlock patch;
};

uint32_t le32 (const uint8_t* p) { return juce::ByteOrder::littleEndianInt (p); }
uint16_t le16 (const uint8_t* p) { return juce::ByteOrder::littleEndianShort (p); }

void writeLe (uint8_t* p, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<uint8_t> (value >> (8 * i));
}

void readWavHeader (juce::InputStream& in, PcmHeader& header)
{
    const auto total = in.getTotalLength();
    juce::MemoryBlock head;
    // Up to the start of the audio: a header rarely holds more than a few kB of
    // metadata, and past 1 MB nothing is patched.
    in.readIntoMemoryBlock (head, std::min<int64_t> (total, 1 << 20));
    const auto* b = static_cast<const uint8_t*> (head.getData());
    const auto size = static_cast<int64_t> (head.getSize());
    if (size < 12 || std::memcmp (b, "RIFF", 4) != 0)
        return; // RF64 keeps its sizes in its ds64 chunk, which JUCE reads as written

    int64_t fmtAt = -1;
    int containerBits = 0, bits = 0;
    for (int64_t at = 12; at + 8 <= size;)
    {
        const auto chunk = le32 (b + at + 4);
        const auto body = at + 8;
        if (std::memcmp (b + at, "fmt ", 4) == 0 && body + 16 <= size && chunk >= 16)
        {
            const auto tag = le16 (b + body);
            header.channels = le16 (b + body + 2);
            const auto blockAlign = le16 (b + body + 12);
            bits = le16 (b + body + 14);
            const auto extensible = tag == 0xfffe && chunk >= 40 && body + 40 <= size;
            // Integer PCM only: the extensible kind's sub-format starts with its tag.
            const auto integer = tag == 1 || (extensible && le16 (b + body + 24) == 1);
            if (integer && header.channels > 0 && blockAlign % header.channels == 0)
                containerBits = blockAlign / header.channels * 8;
            const auto valid = extensible ? le16 (b + body + 18) : 0;
            if (containerBits == 0 || containerBits > 32)
                containerBits = 0;
            else if (bits > 0 && bits < containerBits)
                header.validBits = valid > 0 && valid < bits ? valid : bits;
            else if (bits == containerBits && valid > 0 && valid < bits)
                header.validBits = valid;
            fmtAt = body;
        }
        else if (std::memcmp (b + at, "data", 4) == 0)
        {
            // A WAV written to a pipe cannot go back to fill in its sizes: 0xFFFFFFFF
            // (or 0) in the last chunk means the audio runs to the end of the file.
            const auto riffSize = le32 (b + 4);
            const auto riffUnknown = riffSize == 0 || riffSize == 0xffffffffu || riffSize + 8 <= body;
            const auto streamed = chunk == 0xffffffffu || (chunk == 0 && riffUnknown);
            const auto widen = fmtAt > 0 && bits > 0 && bits < containerBits;
            if (! streamed && ! widen)
                return;
            juce::MemoryBlock patch (head.getData(), static_cast<size_t> (body));
            auto* p = static_cast<uint8_t*> (patch.getData());
            // Samples sit left-justified in their container, so read as its width they are right.
            if (widen)
                writeLe (p + fmtAt + 14, static_cast<uint32_t> (containerBits), 2);
            if (streamed)
            {
                const auto frameBytes = std::max<int64_t> (1, fmtAt > 0 ? le16 (b + fmtAt + 12) : 1);
                const auto audio = std::min<int64_t> (total - body, 0xffffffffLL) / frameBytes * frameBytes;
                writeLe (p + 4, static_cast<uint32_t> (std::min<int64_t> (total - 8, 0xffffffffLL)), 4);
                writeLe (p + body - 4, static_cast<uint32_t> (audio), 4);
            }
            header.patch = std::move (patch);
            return;
        }
        at = body + chunk + (chunk & 1);
    }
}

void readAiffHeader (juce::InputStream& in, PcmHeader& header)
{
    in.skipNextBytes (12);
    while (! in.isExhausted())
    {
        const auto id = static_cast<uint32_t> (in.readInt());
        const auto chunk = static_cast<uint32_t> (in.readIntBigEndian());
        const auto next = in.getPosition() + chunk + (chunk & 1);
        if (id == juce::ByteOrder::littleEndianInt ("COMM") && chunk >= 8)
        {
            header.channels = static_cast<uint16_t> (in.readShortBigEndian());
            header.declaredFrames = static_cast<uint32_t> (in.readIntBigEndian());
            return;
        }
        if (! in.setPosition (next))
            return;
    }
}

PcmHeader readPcmHeader (const juce::File& file, Container container)
{
    PcmHeader header;
    juce::FileInputStream in (file);
    if (in.openedOk() && container == Container::wav)
        readWavHeader (in, header);
    if (in.openedOk() && container == Container::aiff)
        readAiffHeader (in, header);
    return header;
}

// The file as JUCE reads it, with the header's bytes laid over its own.
class PatchedInput final : public juce::InputStream
{
public:
    PatchedInput (const juce::File& file, const juce::MemoryBlock& patchBytes)
        : in (file)
        , patch (patchBytes)
    {
    }

    bool openedOk() const { return in.openedOk(); }
    const juce::Result& status() const { return in.getStatus(); }
    juce::int64 getTotalLength() override { return in.getTotalLength(); }
    bool isExhausted() override { return in.isExhausted(); }
    juce::int64 getPosition() override { return in.getPosition(); }
    bool setPosition (juce::int64 position) override { return in.setPosition (position); }

    int read (void* dest, int bytes) override
    {
        const auto from = in.getPosition();
        const auto got = in.read (dest, bytes);
        const auto last = std::min<int64_t> (from + std::max (got, 0), static_cast<int64_t> (patch.getSize()));
        // A stream that lost its place (a seek past the end) has nothing here to lay over.
        if (from >= 0 && from < last)
            std::memcpy (dest, static_cast<const char*> (patch.getData()) + from, static_cast<size_t> (last - from));
        return got;
    }

private:
    juce::FileInputStream in;
    juce::MemoryBlock patch;
};
} // namespace

AudioInput::AudioInput() = default;

AudioInput::~AudioInput()
{
    // The check reads the file on a thread of its own; it finishes before the file may go.
    if (flacCheck.valid())
        flacCheck.wait();
}

juce::Result AudioInput::open (const juce::File& file)
{
    source = file;
    if (auto checked = checkInputPath (file); checked.failed())
        return checked;

    const auto container = containerOf (file);
    const auto pcmHeader = readPcmHeader (file, container);
    if (pcmHeader.channels == 0 || pcmHeader.channels > 2)
        return fail (file, juce::String (pcmHeader.channels) + " channels: mono or stereo only");
    auto input = std::make_unique<PatchedInput> (file, pcmHeader.patch);
    if (! input->openedOk())
        return fail (file, "cannot be read (" + input->status().getErrorMessage() + ")");
    if (auto fits = riffChunksFit (*input); fits.failed())
        return fail (file, "damaged: " + fits.getErrorMessage());
    input->setPosition (0);

    // The format is the one the file's first bytes name; only a file they name
    // none of is left to its extension.
    if (auto* format = formatFor (container))
        reader.reset (format->createReaderFor (input.release(), true));
    else
        reader.reset (audioFormats().createReaderFor (file));
    if (reader == nullptr)
        return fail (file, "not a readable audio file (WAV, AIFF, FLAC or Ogg Vorbis expected)");
    // JUCE's Ogg reader takes channels, rate and length from the first chained
    // stream and trusts every granule position: what it would misread is refused
    // before its length and layout are believed.
    OggProblems ogg;
    if (reader->getFormatName().startsWith ("Ogg"))
        if (ogg = oggProblems (path (file).toStdString()); ! ogg.refusal.empty())
            return fail (file, juce::String (ogg.refusal));
    if (reader->numChannels < 1 || reader->numChannels > 2)
        return fail (file, juce::String (reader->numChannels) + " channels: mono or stereo only");
    // JUCE takes AIFF's frame count as signed: past 2^31 it reads as none.
    if (reader->lengthInSamples <= 0 && pcmHeader.declaredFrames > 0)
        return fail (file,
                     "damaged: its header declares " + juce::String (pcmHeader.declaredFrames)
                         + " frames, more than the file holds");
    if (reader->lengthInSamples <= 0)
        return fail (file, "no audio in it (0 frames)");
    if (reader->lengthInSamples > std::numeric_limits<int>::max() - chunkFrames)
        return fail (file, "too long to render in one piece");
    if (! (reader->sampleRate >= lowestRate && reader->sampleRate <= highestRate))
        return fail (file,
                     "sample rate " + juce::String (reader->sampleRate) + " Hz: veska renders "
                         + juce::String (lowestRate) + " to " + juce::String (highestRate) + " Hz");

    // JUCE reads a cut-off PCM file as silence up to the length its header
    // promises; a file smaller than that promise has lost its end.
    const auto pcm = reader->getFormatName().startsWith ("WAV") || reader->getFormatName().startsWith ("AIFF");
    // Rounded up: a damaged header's depth of a few bits must not promise nothing.
    const auto promisedBytes = (reader->lengthInSamples * reader->numChannels * reader->bitsPerSample + 7) / 8;
    if (pcm && file.getSize() < promisedBytes + 8)
        return fail (file,
                     "cut short: its header promises " + juce::String (reader->lengthInSamples)
                         + " frames, more than the file holds");

    // A FLAC block holds at most 65535 frames in no fewer than 8 bytes (its header,
    // a subframe per channel, its checksum): a header that declares more than the
    // file could hold is damaged, and must not size a buffer.
    const auto flac = reader->getFormatName().startsWith ("FLAC");
    constexpr int64_t flacMostFramesPerBlock = 65535, flacLeastBlockBytes = 8;
    if (flac && reader->lengthInSamples > (file.getSize() / flacLeastBlockBytes + 1) * flacMostFramesPerBlock)
        return fail (file,
                     "damaged: its header declares " + juce::String (reader->lengthInSamples)
                         + " frames, more than its " + juce::String (file.getSize()) + " bytes can hold");

    // JUCE's FLAC reader fills what a damaged file lost with silence, and its Ogg
    // reader plays a cut-off stream to wherever it stops. The FLAC check decodes
    // the file once more, on a second thread beside the reads.
    if (flac)
        flacCheck = std::async (std::launch::async, [p = path (file).toStdString()] { return flacDamage (p); });
    // JUCE's FLAC reader narrows the byte offset it seeks to to an int: past 2 GiB
    // a seek lands elsewhere and leaves its decoder giving silence.
    if (flac && file.getSize() > std::numeric_limits<int>::max())
        readForwardsOnly();
    reopen = [file, container, patch = pcmHeader.patch]
    {
        std::unique_ptr<juce::AudioFormatReader> again;
        if (auto* format = formatFor (container))
            again.reset (format->createReaderFor (new PatchedInput (file, patch), true));
        return again;
    };
    for (const auto& gap : ogg.gaps)
        header.warnings.add (juce::String (gap.what));
    if (! ogg.endProblem.empty())
        header.warnings.add (juce::String (ogg.endProblem));

    header.sampleRate = reader->sampleRate;
    header.channels = static_cast<int> (reader->numChannels);
    header.frames = static_cast<int> (reader->lengthInSamples);
    header.bitsPerSample = pcmHeader.validBits > 0 ? pcmHeader.validBits : static_cast<int> (reader->bitsPerSample);
    header.formatName = reader->getFormatName();
    header.floatingPoint = reader->usesFloatingPointData;
    return juce::Result::ok();
}

bool AudioInput::lossy() const noexcept { return header.formatName.containsIgnoreCase ("ogg"); }

void AudioInput::keepDecodedUpTo (int64_t bytes)
{
    const auto needed = static_cast<int64_t> (header.frames) * header.channels * static_cast<int64_t> (sizeof (float));
    if (! lossy() || needed > bytes || cached > 0)
        return;
    try
    {
        cache.setSize (header.channels, header.frames);
    }
    catch (const std::bad_alloc&)
    {
        cache.setSize (0, 0); // decoded again each time: slower, not wrong
    }
}

juce::Result AudioInput::read (juce::AudioBuffer<float>& into, int at, int64_t start, int count)
{
    jassert (start >= 0 && start + count <= header.frames && at + count <= into.getNumSamples());
    if (count <= 0)
        return juce::Result::ok();
    if (keepsDecoded() && start + count <= cached)
    {
        for (int ch = 0; ch < header.channels; ++ch)
            into.copyFrom (ch, at, cache, ch, static_cast<int> (start), count);
        return juce::Result::ok();
    }
    if (auto r = decode (into, at, start, count); r.failed())
        return r;
    if (keepsDecoded() && start == cached)
    {
        for (int ch = 0; ch < header.channels; ++ch)
            cache.copyFrom (ch, static_cast<int> (start), into, ch, at, count);
        cached += count;
    }
    return juce::Result::ok();
}

juce::Result AudioInput::decode (juce::AudioBuffer<float>& into, int at, int64_t start, int count)
{
    if (forwardOnly && start != readerAt)
        if (auto r = decodeUpTo (start); r.failed())
            return r;
    if (! reader->read (&into, at, count, start, true, true))
        return fail (source, "damaged audio data near frame " + juce::String (start));
    readerAt = start + count;
    int64_t odd = 0;
    for (int ch = 0; ch < header.channels; ++ch)
    {
        auto* x = into.getWritePointer (ch, at);
        for (int i = 0; i < count; ++i)
            if (! std::isfinite (x[i]))
            {
                x[i] = 0.0f;
                ++odd;
            }
    }
    if (start == counted)
    {
        header.nonFiniteSamples += odd;
        counted += count;
    }
    return juce::Result::ok();
}

// Opened again for a stretch behind the reader, and decoded up to one ahead of it.
juce::Result AudioInput::decodeUpTo (int64_t start)
{
    if (start < readerAt)
    {
        reader = reopen();
        readerAt = 0;
        if (reader == nullptr)
            return fail (source, "cannot be read again");
    }
    juce::AudioBuffer<float> passing (header.channels, chunkFrames);
    while (readerAt < start)
    {
        const auto count = static_cast<int> (std::min<int64_t> (chunkFrames, start - readerAt));
        if (! reader->read (&passing, 0, count, readerAt, true, true))
            return fail (source, "damaged audio data near frame " + juce::String (readerAt));
        readerAt += count;
    }
    return juce::Result::ok();
}

juce::Result AudioInput::damage()
{
    if (! flacCheck.valid())
        return juce::Result::ok();
    if (const auto reason = flacCheck.get(); ! reason.empty())
        return fail (source, juce::String (reason));
    return juce::Result::ok();
}

juce::Result readAudioFile (const juce::File& file, AudioFile& result, const ProgressFn& progress)
{
    AudioInput input;
    if (auto r = input.open (file); r.failed())
        return r;
    const auto frames = input.info().frames;
    try
    {
        result.samples.setSize (input.info().channels, frames);
    }
    catch (const std::bad_alloc&)
    {
        return fail (file, "not enough memory to hold its " + juce::String (frames) + " frames");
    }
    for (int start = 0; start < frames; start += chunkFrames)
    {
        const auto count = std::min (chunkFrames, frames - start);
        if (auto r = input.read (result.samples, start, start, count); r.failed())
            return r;
        if (progress)
            progress (static_cast<double> (start + count) / frames);
    }
    if (auto r = input.damage(); r.failed())
        return r;
    static_cast<AudioFileInfo&> (result) = input.info();
    return juce::Result::ok();
}
} // namespace zor::host
