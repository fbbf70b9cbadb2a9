#include "audiofile/AudioFiles.h"

#include "audiofile/StreamIntegrity.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zor::host
{
namespace
{
constexpr int chunkFrames = 1 << 16;

juce::String path (const juce::File& file) { return file.getFullPathName(); }

juce::Result fail (const juce::File& file, const juce::String& reason)
{
    return juce::Result::fail (path (file) + ": " + reason);
}

juce::String systemError() { return juce::String (std::strerror (errno)); }

// The longest name, in bytes, that the folder's file system takes.
int nameMax (const juce::File& folder)
{
    const auto max = ::pathconf (path (folder).toRawUTF8(), _PC_NAME_MAX);
    return max > 0 ? static_cast<int> (std::min<long> (max, 1 << 16)) : 255;
}

int bytesOf (const juce::String& name) { return static_cast<int> (name.getNumBytesAsUTF8()); }

// Unique across threads and processes without touching JUCE's shared random
// generator. Its stem is cut short where the target's name fills the folder's
// limit; the extension stays, since it names the format written and read back.
juce::File tempBeside (const juce::File& target)
{
    static std::atomic<int> counter { 0 };
    const auto tag =
        ".veska-" + juce::String (::getpid()) + "-" + juce::String (counter.fetch_add (1)) + target.getFileExtension();
    const auto room = nameMax (target.getParentDirectory()) - bytesOf ("." + tag);
    auto stem = target.getFileNameWithoutExtension();
    while (stem.isNotEmpty() && bytesOf (stem) > room)
        stem = stem.dropLastCharacters (1);
    return target.getSiblingFile ("." + stem + tag);
}

// A new file, written as it is given, whose first failure outlives it: an audio
// writer owns its stream and closes it, finishing the file, where no failure
// could be seen. A short write is retried, so that a full disk says so.
class CheckedFileStream final : public juce::OutputStream
{
public:
    CheckedFileStream (const juce::File& file, juce::Result& firstFailure)
        : fd (::open (path (file).toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644))
        , openError (fd < 0 ? systemError() : juce::String())
        , failure (firstFailure)
    {
    }
    ~CheckedFileStream() override
    {
        if (fd >= 0 && ::close (fd) != 0)
            note();
    }

    bool openedOk() const { return fd >= 0; }
    juce::String whyNotOpened() const { return openError; }

    void flush() override {}
    bool setPosition (juce::int64 newPosition) override
    {
        if (::lseek (fd, static_cast<off_t> (newPosition), SEEK_SET) < 0)
            return note();
        position = newPosition;
        return true;
    }
    juce::int64 getPosition() override { return position; }
    bool write (const void* data, size_t bytes) override
    {
        for (auto* from = static_cast<const char*> (data); bytes > 0;)
        {
            const auto written = ::write (fd, from, bytes);
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                return note();
            from += written;
            bytes -= static_cast<size_t> (written);
            position += written;
        }
        return true;
    }

private:
    bool note()
    {
        if (failure.wasOk())
            failure = juce::Result::fail (systemError());
        return false;
    }

    const int fd;
    const juce::String openError;
    juce::Result& failure;
    juce::int64 position = 0;
};

// A symbolic link, and what it points to where that is missing or cannot be followed.
juce::Result danglingLink (const juce::File& file)
{
    struct stat link
    {
    };
    if (::lstat (path (file).toRawUTF8(), &link) != 0 || ! S_ISLNK (link.st_mode))
        return juce::Result::ok();
    struct stat pointee
    {
    };
    if (::stat (path (file).toRawUTF8(), &pointee) == 0)
        return juce::Result::ok();
    const auto error = errno;
    char to[4096] {};
    const auto length = ::readlink (path (file).toRawUTF8(), to, sizeof (to) - 1);
    const auto where = length > 0 ? juce::String::fromUTF8 (to, static_cast<int> (length)) : juce::String ("?");
    if (error == ENOENT)
        return fail (file,
                     "is a symbolic link to a missing file (" + where + "); remove the link or give another name");
    return fail (file,
                 "is a symbolic link that cannot be followed to " + where + " (" + juce::String (std::strerror (error))
                     + ")");
}

// The bytes reach the disk before the rename makes them OUT.
bool syncToDisk (const juce::File& file)
{
    const auto fd = ::open (path (file).toRawUTF8(), O_RDONLY);
    if (fd < 0)
        return false;
    const auto ok = ::fsync (fd) == 0;
    ::close (fd);
    return ok;
}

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

bool sameFile (const juce::File& a, const juce::File& b)
{
    struct stat sa
    {
    }, sb {};
    return ::stat (path (a).toRawUTF8(), &sa) == 0 && ::stat (path (b).toRawUTF8(), &sb) == 0 && sa.st_dev == sb.st_dev
        && sa.st_ino == sb.st_ino;
}

juce::AudioFormatManager& audioFormats()
{
    static juce::AudioFormatManager manager;
    static const bool registered = (manager.registerBasicFormats(), true);
    juce::ignoreUnused (registered);
    return manager;
}

juce::String whyNotReached (const juce::File& file, int error)
{
    struct stat link
    {
    };
    switch (error)
    {
        case ENOENT:
            return ::lstat (path (file).toRawUTF8(), &link) == 0 ? "a symbolic link to a file that does not exist"
                                                                 : "no such file";
        case ELOOP:
            return "a loop of symbolic links, which leads to no file";
        case ENAMETOOLONG:
            return "the name is too long for the system";
        case ENOTDIR:
            return "part of the path is not a folder";
        default:
            return "cannot be reached (" + juce::String (std::strerror (error)) + ")";
    }
}

juce::String whyNotRegular (mode_t mode)
{
    if (S_ISREG (mode))
        return {};
    if (S_ISDIR (mode))
        return "is a folder, not a file";
    if (S_ISFIFO (mode))
        return "is a named pipe (FIFO), not a file: veska reads regular files only";
    if (S_ISSOCK (mode))
        return "is a socket, not a file: veska reads regular files only";
    if (S_ISCHR (mode) || S_ISBLK (mode))
        return "is a device, not a file: veska reads regular files only";
    return "is not a regular file: veska reads regular files only";
}

juce::Result checkInputPath (const juce::File& file)
{
    // stat, not open: opening a FIFO waits for a writer that may never come.
    struct stat st
    {
    };
    if (::stat (path (file).toRawUTF8(), &st) != 0)
        return fail (file, whyNotReached (file, errno));
    if (const auto why = whyNotRegular (st.st_mode); why.isNotEmpty())
        return fail (file, why);
    if (::access (path (file).toRawUTF8(), R_OK) != 0)
        return fail (file, "cannot be read (" + systemError() + ")");
    return juce::Result::ok();
}

juce::Result readAudioFile (const juce::File& file, AudioFile& result, const ProgressFn& progress,
                            const std::function<void (int)>& framesRead)
{
    if (auto checked = checkInputPath (file); checked.failed())
        return checked;

    const auto container = containerOf (file);
    const auto header = readPcmHeader (file, container);
    if (header.channels == 0 || header.channels > 2)
        return fail (file, juce::String (header.channels) + " channels: mono or stereo only");
    auto input = std::make_unique<PatchedInput> (file, header.patch);
    if (! input->openedOk())
        return fail (file, "cannot be read (" + input->status().getErrorMessage() + ")");
    if (auto fits = riffChunksFit (*input); fits.failed())
        return fail (file, "damaged: " + fits.getErrorMessage());
    input->setPosition (0);

    // The format is the one the file's first bytes name; only a file they name
    // none of is left to its extension.
    std::unique_ptr<juce::AudioFormatReader> reader;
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
    if (reader->lengthInSamples <= 0 && header.declaredFrames > 0)
        return fail (file,
                     "damaged: its header declares " + juce::String (header.declaredFrames)
                         + " frames, more than the file holds");
    if (reader->lengthInSamples <= 0)
        return fail (file, "no audio in it (0 frames)");
    if (reader->lengthInSamples > std::numeric_limits<int>::max() - chunkFrames)
        return fail (file, "too long to render in one piece");
    if (! (reader->sampleRate >= lowestRate && reader->sampleRate <= highestRate))
        return fail (file, "sample rate " + juce::String (reader->sampleRate) + " Hz: veska renders "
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
    // file could hold is damaged, and must not size the buffer below.
    const auto flac = reader->getFormatName().startsWith ("FLAC");
    constexpr int64_t flacMostFramesPerBlock = 65535, flacLeastBlockBytes = 8;
    if (flac && reader->lengthInSamples > (file.getSize() / flacLeastBlockBytes + 1) * flacMostFramesPerBlock)
        return fail (file, "damaged: its header declares " + juce::String (reader->lengthInSamples)
                               + " frames, more than its " + juce::String (file.getSize()) + " bytes can hold");

    // JUCE's FLAC reader fills what a damaged file lost with silence, and its Ogg
    // reader plays a cut-off stream to wherever it stops.
    // The FLAC check decodes the file once more, on a second thread beside this read.
    std::future<std::string> damage;
    if (flac)
        damage = std::async (std::launch::async, [p = path (file).toStdString()] { return flacDamage (p); });
    for (const auto& gap : ogg.gaps)
        result.warnings.add (juce::String (gap.what));
    if (! ogg.endProblem.empty())
        result.warnings.add (juce::String (ogg.endProblem));

    const auto frames = static_cast<int> (reader->lengthInSamples);
    try
    {
        result.samples.setSize (static_cast<int> (reader->numChannels), frames);
    }
    catch (const std::bad_alloc&)
    {
        return fail (file, "not enough memory to hold its " + juce::String (frames) + " frames");
    }
    result.sampleRate = reader->sampleRate;
    result.bitsPerSample = header.validBits > 0 ? header.validBits : static_cast<int> (reader->bitsPerSample);
    result.formatName = reader->getFormatName();
    result.floatingPoint = reader->usesFloatingPointData;
    if (framesRead)
        framesRead (0);

    for (int start = 0; start < frames; start += chunkFrames)
    {
        const auto count = std::min (chunkFrames, frames - start);
        if (! reader->read (&result.samples, start, count, start, true, true))
            return fail (file, "damaged audio data near frame " + juce::String (start));
        for (int ch = 0; ch < result.samples.getNumChannels(); ++ch)
        {
            auto* x = result.samples.getWritePointer (ch, start);
            for (int i = 0; i < count; ++i)
                if (! std::isfinite (x[i]))
                {
                    x[i] = 0.0f;
                    ++result.nonFiniteSamples;
                }
        }
        if (framesRead)
            framesRead (start + count);
        if (progress)
            progress (static_cast<double> (start + count) / frames);
    }
    if (damage.valid())
        if (const auto reason = damage.get(); ! reason.empty())
            return fail (file, juce::String (reason));
    return juce::Result::ok();
}

juce::Result checkTargetPath (const juce::File& in, const juce::File& target, bool overwrite)
{
    if (auto link = danglingLink (target); link.failed())
        return link;
    if (target.isDirectory())
        return fail (target, "is a folder; give a file name to write");
    if (target.exists())
    {
        if (sameFile (in, target))
            return fail (target, "is the same file as the input " + path (in) + "; choose another name");
        if (! overwrite)
            return fail (target, "already exists (use --force to overwrite it)");
    }

    const auto folder = target.getParentDirectory();
    if (! folder.exists())
        return fail (folder, "no such folder to write " + target.getFileName() + " into");
    if (! folder.isDirectory())
        return fail (folder, "is not a folder, so " + target.getFileName() + " cannot be written there");
    if (::access (path (folder).toRawUTF8(), W_OK | X_OK) != 0)
        return fail (folder, "folder is not writable (" + systemError() + ")");
    const auto max = nameMax (folder);
    const auto bytes = std::max (bytesOf (target.getFileName()), bytesOf (tempBeside (target).getFileName()));
    if (bytes > max)
        return fail (target,
                     "name too long (" + juce::String (bytesOf (target.getFileName()))
                         + " bytes; its folder takes names of " + juce::String (max) + " at most)");
    return juce::Result::ok();
}

juce::Result checkOutputPath (const juce::File& in, const juce::File& out, bool overwrite)
{
    if (auto checked = checkTargetPath (in, out, overwrite); checked.failed())
        return checked;
    if (audioFormats().findFormatForFileExtension (out.getFileExtension()) == nullptr)
        return fail (out, "unknown output format '" + out.getFileExtension() + "' (use .wav, .aiff, .flac or .ogg)");
    return juce::Result::ok();
}

int outputBitDepth (juce::AudioFormat& format, int sourceBits)
{
    auto depths = format.getPossibleBitDepths();
    depths.sort();
    if (depths.isEmpty() || depths.contains (sourceBits))
        return sourceBits;
    for (const auto depth : depths)
        if (depth > sourceBits)
            return depth;
    return depths.getLast();
}

PendingOutput::PendingOutput (const juce::File& targetFile)
    : target (targetFile)
    , temp (tempBeside (targetFile))
    , guard (temp)
{
}

PendingOutput::~PendingOutput()
{
    if (! committed)
        temp.deleteFile();
}

juce::Result PendingOutput::write (const juce::AudioBuffer<float>& samples, double sampleRate, int sourceBits,
                                   const ProgressFn& progress)
{
    auto* format = audioFormats().findFormatForFileExtension (target.getFileExtension());
    if (format == nullptr)
        return fail (target, "unknown output format '" + target.getFileExtension() + "'");

    auto failure = juce::Result::ok();
    auto stream = std::make_unique<CheckedFileStream> (temp, failure);
    if (! stream->openedOk())
        return fail (target, "cannot create a file beside it (" + stream->whyNotOpened() + ")");

    bits = outputBitDepth (*format, sourceBits);
    const auto quality = format->getQualityOptions().size() > oggQualityIndex ? oggQualityIndex : 0;
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (
        stream.get(), sampleRate, static_cast<unsigned int> (samples.getNumChannels()), bits, {}, quality));
    if (writer == nullptr)
        return fail (target,
                     format->getFormatName() + " cannot hold " + juce::String (samples.getNumChannels())
                         + " channel(s) at " + juce::String (sampleRate) + " Hz, " + juce::String (bits) + "-bit");
    stream.release(); // the writer owns it now

    const auto frames = samples.getNumSamples();
    for (int start = 0; start < frames; start += chunkFrames)
    {
        const auto count = std::min (chunkFrames, frames - start);
        if (! writer->writeFromAudioSampleBuffer (samples, start, count) || failure.failed())
        {
            writer.reset();
            return fail (target,
                         "cannot be written ("
                             + (failure.failed() ? failure.getErrorMessage()
                                                 : "the " + format->getFormatName() + " writer failed")
                             + ")");
        }
        if (progress)
            progress (static_cast<double> (start + count) / frames);
    }
    writer.reset(); // finishes the header and closes the file
    if (failure.failed())
        return fail (target, "cannot be written (" + failure.getErrorMessage() + ")");
    return juce::Result::ok();
}

juce::Result PendingOutput::write (const juce::MemoryBlock& data)
{
    auto failure = juce::Result::ok();
    {
        CheckedFileStream stream (temp, failure);
        if (! stream.openedOk())
            return fail (target, "cannot create a file beside it (" + stream.whyNotOpened() + ")");
        stream.write (data.getData(), data.getSize());
    }
    if (failure.failed())
        return fail (target, "cannot be written (" + failure.getErrorMessage() + ")");
    return juce::Result::ok();
}

juce::Result PendingOutput::commit (bool overwrite)
{
    if (! syncToDisk (temp))
        return fail (target, "cannot flush the written file to disk (" + systemError() + ")");

    // The names outlive every call that reads them through these pointers.
    const auto fromPath = path (temp), toPath = path (target);
    const auto* from = fromPath.toRawUTF8();
    const auto* to = toPath.toRawUTF8();
    auto moved = overwrite ? ::rename (from, to) : ::renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    // File systems without the no-replace rename get a hard link, which refuses an existing name too.
    if (moved != 0 && ! overwrite && errno == EINVAL && (moved = ::link (from, to)) == 0)
        ::unlink (from);
    if (moved != 0)
        return fail (target,
                     errno == EEXIST ? juce::String ("appeared while rendering; left as it is")
                                     : "cannot be written (" + systemError() + ")");
    committed = true;
    guard.release();
    return juce::Result::ok();
}
} // namespace zor::host
