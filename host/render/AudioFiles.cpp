/*
 * Reads and writes audio files through JUCE's format manager, checking paths and damaged input
 * before a reader's figures are believed. readAudioFile checks the path, then the RIFF chunk
 * sizes, then the reader's Ogg structure, channels, length, rate and whether PCM data was cut
 * short. It then reads in chunks, replacing non-finite samples with zero, and finally waits for a
 * FLAC damage check that runs in parallel. Output goes to a hidden temporary file beside the
 * target through PendingOutput. commit syncs that file and renames it into place, and the
 * destructor deletes it if commit never succeeded.
 */
#include "render/AudioFiles.h"

#include "render/StreamIntegrity.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zor::host
{
namespace
{
// Frames per read or write call; also the margin kept below INT_MAX in the length check.
constexpr int chunkFrames = 1 << 16;

juce::String path (const juce::File& file) { return file.getFullPathName(); }

juce::Result fail (const juce::File& file, const juce::String& reason)
{
    return juce::Result::fail (path (file) + ": " + reason);
}

juce::String systemError() { return juce::String (std::strerror (errno)); }

// Device and inode are compared, so two paths that reach one file through links match; if either
// stat fails, the files count as different.
bool sameFile (const juce::File& a, const juce::File& b)
{
    struct stat sa
    {
    }, sb {};
    return ::stat (path (a).toRawUTF8(), &sa) == 0 && ::stat (path (b).toRawUTF8(), &sb) == 0 && sa.st_dev == sb.st_dev
        && sa.st_ino == sb.st_ino;
}

// Unique across threads and processes without touching JUCE's shared random generator.
juce::File tempBeside (const juce::File& target)
{
    // The process id separates processes and the atomic counter separates calls within one; the
    // leading dot hides the file. Example: mix.wav gets a sibling such as ".mix.veska-4242-0.wav".
    static std::atomic<int> counter { 0 };
    const auto name = "." + target.getFileNameWithoutExtension() + ".veska-" + juce::String (::getpid()) + "-"
        + juce::String (counter.fetch_add (1)) + target.getFileExtension();
    return target.getSiblingFile (name);
}

// The bytes reach the disk before the rename makes them OUT.
bool syncToDisk (const juce::File& file)
{
    // The file is opened only to get a descriptor for fsync; a failure to open or to sync returns
    // false.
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
juce::Result riffChunksFit (const juce::File& file)
{
    // A file that does not open, or is not RIFF or RF64 with a WAVE form, passes here unchecked
    // and is left for the reader to judge.
    juce::FileInputStream in (file);
    const auto total = in.getTotalLength();
    const auto form = static_cast<uint32_t> (in.readInt());
    const auto riff = juce::ByteOrder::littleEndianInt ("RIFF"), rf64 = juce::ByteOrder::littleEndianInt ("RF64");
    if (! in.openedOk() || (form != riff && form != rf64))
        return juce::Result::ok();
    // Skips the 4-byte size field of the RIFF header.
    in.skipNextBytes (4);
    if (static_cast<uint32_t> (in.readInt()) != juce::ByteOrder::littleEndianInt ("WAVE"))
        return juce::Result::ok();

    // Each chunk header is a 4-byte id and a 4-byte little-endian size; the walk stops once fewer
    // than 8 bytes remain for a header.
    while (total - in.getPosition() >= 8)
    {
        char id[5] = {};
        in.read (id, 4);
        for (auto& c : id)
            c = c == 0 || (c >= 0x20 && c < 0x7f) ? c : '?'; // damaged ids go into the message
        const auto size = static_cast<int64_t> (static_cast<uint32_t> (in.readInt()));
        const auto left = total - in.getPosition();
        // Returning here ends the walk, since nothing after an overrunning data chunk can be
        // located.
        if (size > left && juce::String (id) == "data")
            return juce::Result::ok();
        if (size > left)
            return juce::Result::fail ("its '" + juce::String (id) + "' chunk claims " + juce::String (size)
                                       + " bytes, but only " + juce::String (left) + " follow");
        // Chunks are padded to an even length, so an odd size skips one extra byte: a size of 13
        // skips 14.
        in.skipNextBytes (size + (size & 1));
    }
    return juce::Result::ok();
}
} // namespace

juce::AudioFormatManager& audioFormats()
{
    // Function-local statics make the registration run once; the comma expression lets
    // registerBasicFormats run inside a const initialiser.
    static juce::AudioFormatManager manager;
    static const bool registered = (manager.registerBasicFormats(), true);
    juce::ignoreUnused (registered);
    return manager;
}

juce::Result checkInputPath (const juce::File& file)
{
    if (! file.exists())
        return fail (file, "no such file");
    if (file.isDirectory())
        return fail (file, "is a folder, not a file");
    // systemError reads errno straight after the failing access call, so the message gives that
    // call's reason.
    if (::access (path (file).toRawUTF8(), R_OK) != 0)
        return fail (file, "cannot be read (" + systemError() + ")");
    return juce::Result::ok();
}

juce::Result readAudioFile (const juce::File& file, AudioFile& result, const ProgressFn& progress,
                            const std::function<void (int)>& framesRead)
{
    if (auto checked = checkInputPath (file); checked.failed())
        return checked;

    if (auto fits = riffChunksFit (file); fits.failed())
        return fail (file, "damaged: " + fits.getErrorMessage());

    std::unique_ptr<juce::AudioFormatReader> reader (audioFormats().createReaderFor (file));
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
    if (reader->lengthInSamples <= 0)
        return fail (file, "no audio in it (0 frames)");
    // The margin keeps start + chunkFrames in the read loop below INT_MAX: start is below frames,
    // which is at most INT_MAX - 65536.
    if (reader->lengthInSamples > std::numeric_limits<int>::max() - chunkFrames)
        return fail (file, "too long to render in one piece");
    // The rate must lie in 1 kHz to 768 kHz inclusive; a NaN fails both comparisons and is refused
    // too.
    if (! (reader->sampleRate >= 1000.0 && reader->sampleRate <= 768000.0))
        return fail (file, "implausible sample rate " + juce::String (reader->sampleRate));

    // JUCE reads a cut-off PCM file as silence up to the length its header
    // promises; a file smaller than that promise has lost its end.
    const auto pcm = reader->getFormatName().startsWith ("WAV") || reader->getFormatName().startsWith ("AIFF");
    // Rounded up: a damaged header's depth of a few bits must not promise nothing.
    const auto promisedBytes = (reader->lengthInSamples * reader->numChannels * reader->bitsPerSample + 7) / 8;
    if (pcm && file.getSize() < promisedBytes + 8)
        return fail (file,
                     "cut short: its header promises " + juce::String (reader->lengthInSamples)
                         + " frames, more than the file holds");

    // JUCE's FLAC reader fills what a damaged file lost with silence, and its Ogg
    // reader plays a cut-off stream to wherever it stops.
    // The FLAC check decodes the file once more, on a second thread beside this read.
    std::future<std::string> damage;
    if (reader->getFormatName().startsWith ("FLAC"))
        damage = std::async (std::launch::async, [p = path (file).toStdString()] { return flacDamage (p); });
    for (const auto& gap : ogg.gaps)
        result.warnings.add (juce::String (gap.what));
    if (! ogg.endProblem.empty())
        result.warnings.add (juce::String (ogg.endProblem));

    const auto frames = static_cast<int> (reader->lengthInSamples);
    // The whole length is allocated up front, and the loop fills it chunk by chunk at matching
    // positions.
    result.samples.setSize (static_cast<int> (reader->numChannels), frames);
    result.sampleRate = reader->sampleRate;
    result.bitsPerSample = static_cast<int> (reader->bitsPerSample);
    result.formatName = reader->getFormatName();
    if (framesRead)
        framesRead (0);

    for (int start = 0; start < frames; start += chunkFrames)
    {
        const auto count = std::min (chunkFrames, frames - start);
        // Reads count frames from reader frame start into the buffer at start, using both reader
        // channels.
        if (! reader->read (&result.samples, start, count, start, true, true))
            return fail (file, "damaged audio data near frame " + juce::String (start));
        for (int ch = 0; ch < result.samples.getNumChannels(); ++ch)
        {
            auto* x = result.samples.getWritePointer (ch, start);
            for (int i = 0; i < count; ++i)
                if (! std::isfinite (x[i]))
                {
                    // NaNs and infinities become silence, and their count goes back to the caller
                    // in nonFiniteSamples.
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
    if (target.isDirectory())
        return fail (target, "is a folder; give a file name to write");
    if (target.exists())
    {
        // A target that is the input file is refused even when overwriting is allowed.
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
    // Creating and renaming an entry needs both write and search permission on the folder.
    if (::access (path (folder).toRawUTF8(), W_OK | X_OK) != 0)
        return fail (folder, "folder is not writable (" + systemError() + ")");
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
    // Example: a format offering 16 and 24 bits turns a 20-bit source into 24 and a 32-bit source
    // into 24, the largest; a format with no listed depths keeps the source's depth.
    auto depths = format.getPossibleBitDepths();
    depths.sort();
    if (depths.isEmpty() || depths.contains (sourceBits))
        return sourceBits;
    for (const auto depth : depths)
        if (depth > sourceBits)
            return depth;
    return depths.getLast();
}

juce::Result writeFileAtomically (const juce::File& target, const juce::MemoryBlock& data, bool overwrite)
{
    // If the write or commit fails, PendingOutput's destructor deletes the temporary file.
    PendingOutput pending (target);
    if (! pending.file().replaceWithData (data.getData(), data.getSize()))
        return fail (target, "cannot create a file beside it");
    return pending.commit (overwrite);
}

PendingOutput::PendingOutput (const juce::File& targetFile)
    : target (targetFile)
    , temp (tempBeside (targetFile))
{
}

PendingOutput::~PendingOutput()
{
    // committed is set only by a successful commit, so every earlier exit leaves the temporary
    // file to be deleted here.
    if (! committed)
        temp.deleteFile();
}

juce::Result PendingOutput::write (const juce::AudioBuffer<float>& samples, double sampleRate, int sourceBits,
                                   const ProgressFn& progress)
{
    auto* format = audioFormats().findFormatForFileExtension (target.getFileExtension());
    if (format == nullptr)
        return fail (target, "unknown output format '" + target.getFileExtension() + "'");

    auto stream = std::make_unique<juce::FileOutputStream> (temp);
    if (stream->failedToOpen())
        return fail (target, "cannot create a file beside it (" + stream->getStatus().getErrorMessage() + ")");

    bits = outputBitDepth (*format, sourceBits);
    // oggQualityIndex is used only when the format lists more quality options than that index;
    // otherwise option 0 is used.
    const auto quality = format->getQualityOptions().size() > oggQualityIndex ? oggQualityIndex : 0;
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (
        stream.get(), sampleRate, static_cast<unsigned int> (samples.getNumChannels()), bits, {}, quality));
    if (writer == nullptr)
        return fail (target,
                     format->getFormatName() + " cannot hold " + juce::String (samples.getNumChannels())
                         + " channel(s) at " + juce::String (sampleRate) + " Hz, " + juce::String (bits) + "-bit");
    // The stream is released only once a writer exists; when creation fails, the unique_ptr here
    // still owns and deletes it.
    stream.release(); // the writer owns it now

    const auto frames = samples.getNumSamples();
    for (int start = 0; start < frames; start += chunkFrames)
    {
        const auto count = std::min (chunkFrames, frames - start);
        if (! writer->writeFromAudioSampleBuffer (samples, start, count))
            return fail (target, "writing failed (disk full?)");
        if (progress)
            progress (static_cast<double> (start + count) / frames);
    }
    writer.reset(); // finishes the header and closes the file
    return juce::Result::ok();
}

juce::Result PendingOutput::commit (bool overwrite)
{
    // A failed sync returns before any rename, so the target name is never given a file that did
    // not reach the disk.
    if (! syncToDisk (temp))
        return fail (target, "cannot flush the written file to disk (" + systemError() + ")");

    // The names outlive every call that reads them through these pointers.
    const auto fromPath = path (temp), toPath = path (target);
    const auto* from = fromPath.toRawUTF8();
    const auto* to = toPath.toRawUTF8();
    // Plain rename replaces an existing target; renameat2 with RENAME_NOREPLACE fails with EEXIST
    // instead of replacing it.
    auto moved = overwrite ? ::rename (from, to) : ::renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    // File systems without the no-replace rename get a hard link, which refuses an existing name too.
    if (moved != 0 && ! overwrite && errno == EINVAL && (moved = ::link (from, to)) == 0)
        ::unlink (from);
    if (moved != 0)
        return fail (target,
                     errno == EEXIST ? juce::String ("appeared while rendering; left as it is")
                                     : "cannot be written (" + systemError() + ")");
    // After this the destructor no longer deletes the temporary path, which by now names nothing.
    committed = true;
    return juce::Result::ok();
}
} // namespace zor::host
