/*
 * Checks the paths a render reads and writes, and writes output to a hidden file beside the target
 * before committing it. Bytes go through CheckedFileStream, which keeps the first system error in
 * a Result it shares by reference with PendingOutput, because the audio writer that owns the
 * stream cannot report it. PendingOutput is used either as open, append in order, then close, or
 * through one write call, and then commit. Commit syncs the hidden file to disk and renames it
 * onto the target. Until then, the destructor and the signal guard remove the hidden file.
 */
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
juce::String path (const juce::File& file) { return file.getFullPathName(); }

juce::Result fail (const juce::File& file, const juce::String& reason) { return fileFailure (file, reason); }

juce::String systemError() { return juce::String (std::strerror (errno)); }

// The longest name, in bytes, that the folder's file system takes.
int nameMax (const juce::File& folder)
{
    const auto max = ::pathconf (path (folder).toRawUTF8(), _PC_NAME_MAX);
    // pathconf gives -1 where it fails or sets no limit, so 255 is used then; larger answers are
    // capped at 65536 so the int cast holds.
    return max > 0 ? static_cast<int> (std::min<long> (max, 1 << 16)) : 255;
}

int bytesOf (const juce::String& name) { return static_cast<int> (name.getNumBytesAsUTF8()); }

// Unique across threads and processes without touching JUCE's shared random
// generator. Its stem is cut short where the target's name fills the folder's
// limit; the extension stays, since it names the format written and read back.
juce::File tempBeside (const juce::File& target)
{
    static std::atomic<int> counter { 0 };
    // With pid 4321, counter 0 and target "mix.wav", the tag is ".veska-4321-0.wav" and the hidden
    // name is ".mix.veska-4321-0.wav".
    const auto tag =
        ".veska-" + juce::String (::getpid()) + "-" + juce::String (counter.fetch_add (1)) + target.getFileExtension();
    // The extra "." counts the name's leading dot, so a 255-byte limit and a 17-byte tag leave 237
    // bytes for the stem.
    const auto room = nameMax (target.getParentDirectory()) - bytesOf ("." + tag);
    auto stem = target.getFileNameWithoutExtension();
    // Whole characters are dropped, so a multi-byte UTF-8 character is never split; the stem may
    // end up empty.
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
    // O_TRUNC empties any leftover file of the same name; errno is read at once, before any later
    // call can change it.
    CheckedFileStream (const juce::File& file, juce::Result& firstFailure)
        : fd (::open (path (file).toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644))
        , openError (fd < 0 ? systemError() : juce::String())
        , failure (firstFailure)
    {
    }
    ~CheckedFileStream() override
    {
        // Closing happens when the writer deletes the stream, so an error from close is recorded
        // like any other.
        if (fd >= 0 && ::close (fd) != 0)
            note();
    }

    bool openedOk() const { return fd >= 0; }
    juce::String whyNotOpened() const { return openError; }

    // Each write goes straight to the descriptor, so nothing is buffered that needs flushing.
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
        // A short write moves on and tries the rest, so a disk that fills up returns -1 on the
        // next call and that error is kept; EINTR just retries.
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
    // Only the first failure is kept, since later ones usually follow from it; the false return
    // lets callers write "return note()".
    bool note()
    {
        if (failure.wasOk())
            failure = juce::Result::fail (systemError());
        return false;
    }

    const int fd;
    const juce::String openError;
    // This refers to PendingOutput's member, which must outlive the stream.
    juce::Result& failure;
    juce::int64 position = 0;
};

// A symbolic link, and what it points to where that is missing or cannot be followed.
juce::Result danglingLink (const juce::File& file)
{
    struct stat link
    {
    };
    // A path that cannot be lstat'ed, or that is no link, is left for the later checks.
    if (::lstat (path (file).toRawUTF8(), &link) != 0 || ! S_ISLNK (link.st_mode))
        return juce::Result::ok();
    struct stat pointee
    {
    };
    // stat follows the link, so success means it leads to a file.
    if (::stat (path (file).toRawUTF8(), &pointee) == 0)
        return juce::Result::ok();
    // errno is saved before readlink can overwrite it.
    const auto error = errno;
    char to[4096] {};
    // readlink adds no terminator, so its length is passed on explicitly; a failure shows as "?".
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
    // Writer and stream have already closed the hidden file, so it is opened again just to fsync
    // it.
    const auto fd = ::open (path (file).toRawUTF8(), O_RDONLY);
    if (fd < 0)
        return false;
    const auto ok = ::fsync (fd) == 0;
    ::close (fd);
    return ok;
}

} // namespace

juce::Result fileFailure (const juce::File& file, const juce::String& reason)
{
    return juce::Result::fail (file.getFullPathName() + ": " + reason);
}

bool sameFile (const juce::File& a, const juce::File& b)
{
    struct stat sa
    {
    }, sb {};
    // Both paths are compared by device and inode after following links, so a link to the input
    // matches it.
    return ::stat (path (a).toRawUTF8(), &sa) == 0 && ::stat (path (b).toRawUTF8(), &sb) == 0 && sa.st_dev == sb.st_dev
        && sa.st_ino == sb.st_ino;
}

juce::AudioFormatManager& audioFormats()
{
    static juce::AudioFormatManager manager;
    // The comma expression registers the formats once, inside a thread-safe static initialisation.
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
            // An ENOENT path that lstat still finds is a link whose target is gone.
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
    // errno goes to whyNotReached before any other call can change it.
    if (::stat (path (file).toRawUTF8(), &st) != 0)
        return fail (file, whyNotReached (file, errno));
    if (const auto why = whyNotRegular (st.st_mode); why.isNotEmpty())
        return fail (file, why);
    if (::access (path (file).toRawUTF8(), R_OK) != 0)
        return fail (file, "cannot be read (" + systemError() + ")");
    return juce::Result::ok();
}

juce::Result checkTargetPath (const juce::File& in, const juce::File& target, bool overwrite)
{
    // A link to nothing gets its own reason before the existence checks below.
    if (auto link = danglingLink (target); link.failed())
        return link;
    if (target.isDirectory())
        return fail (target, "is a folder; give a file name to write");
    if (target.exists())
    {
        // This is refused even with overwrite, since writing the output would replace the input.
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
    // The hidden name only exceeds the limit when its tag alone is too long, because tempBeside
    // shortens its stem; otherwise the target's own length decides.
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
    // With depths {16, 24}, a 20-bit source gets 24, a 32-bit source gets 24 (the deepest) and a
    // 16-bit source keeps 16; an empty list keeps the source depth.
    auto depths = format.getPossibleBitDepths();
    depths.sort();
    if (depths.isEmpty() || depths.contains (sourceBits))
        return sourceBits;
    for (const auto depth : depths)
        if (depth > sourceBits)
            return depth;
    return depths.getLast();
}

// The guard is built from temp, which works because temp is declared, and so initialised, before
// guard.
PendingOutput::PendingOutput (const juce::File& targetFile)
    : target (targetFile)
    , temp (tempBeside (targetFile))
    , guard (temp)
{
}

PendingOutput::~PendingOutput()
{
    // An uncommitted hidden file is removed, whether it is finished or not.
    if (! committed)
        temp.deleteFile();
}

juce::Result PendingOutput::write (const juce::AudioBuffer<float>& samples, double sampleRate, int sourceBits,
                                   const ProgressFn& progress)
{
    if (auto r = open (sampleRate, samples.getNumChannels(), sourceBits); r.failed())
        return r;
    const auto frames = samples.getNumSamples();
    for (int start = 0; start < frames; start += chunkFrames)
    {
        const auto count = std::min (chunkFrames, frames - start);
        // A mono buffer puts channel 0 in both slots; the writer was opened with one channel and
        // reads only the first.
        const float* channels[2] = { samples.getReadPointer (0, start),
                                     samples.getReadPointer (samples.getNumChannels() > 1 ? 1 : 0, start) };
        if (auto r = append (channels, count); r.failed())
            return r;
        // For 100000 frames, progress reports 0.65536 after the first chunk and then 1.0. Zero
        // frames skip the loop, so nothing is divided by zero.
        if (progress)
            progress (static_cast<double> (start + count) / frames);
    }
    return close();
}

juce::Result PendingOutput::open (double sampleRate, int channels, int sourceBits)
{
    auto* format = audioFormats().findFormatForFileExtension (target.getFileExtension());
    if (format == nullptr)
        return fail (target, "unknown output format '" + target.getFileExtension() + "'");

    // The old writer is finished before the file is truncated again, and the failure is cleared so
    // an earlier error does not stick.
    writer.reset();
    failure = juce::Result::ok();
    auto stream = std::make_unique<CheckedFileStream> (temp, failure);
    if (! stream->openedOk())
        return fail (target, "cannot create a file beside it (" + stream->whyNotOpened() + ")");

    bits = outputBitDepth (*format, sourceBits);
    // Index 8 is used only where the format lists that many quality options; otherwise index 0.
    const auto quality = format->getQualityOptions().size() > oggQualityIndex ? oggQualityIndex : 0;
    writer.reset (format->createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (channels), bits, {},
                                          quality));
    if (writer == nullptr)
        return fail (target, format->getFormatName() + " cannot hold " + juce::String (channels) + " channel(s) at "
                                 + juce::String (sampleRate) + " Hz, " + juce::String (bits) + "-bit");
    // Release happens only after the writer exists. On failure the unique_ptr still owns the
    // stream and deletes it.
    stream.release(); // the writer owns it now
    return juce::Result::ok();
}

juce::Result PendingOutput::append (const float* const* channels, int frames)
{
    jassert (writer != nullptr);
    // Both results are checked, because the writer may report success while the stream has
    // recorded an error.
    if (! writer->writeFromFloatArrays (channels, static_cast<int> (writer->getNumChannels()), frames)
        || failure.failed())
    {
        const auto why = failure.failed() ? failure.getErrorMessage()
                                          : "the " + writer->getFormatName() + " writer failed";
        writer.reset();
        return fail (target, "cannot be written (" + why + ")");
    }
    return juce::Result::ok();
}

juce::Result PendingOutput::close()
{
    // Errors from the last writes and from close can only appear during the reset, so failure is
    // checked afterwards.
    writer.reset(); // finishes the header and closes the file
    if (failure.failed())
        return fail (target, "cannot be written (" + failure.getErrorMessage() + ")");
    return juce::Result::ok();
}

juce::Result PendingOutput::write (const juce::MemoryBlock& data)
{
    failure = juce::Result::ok();
    {
        // The scope closes the descriptor before failure is checked, so an error from close is
        // counted.
        CheckedFileStream stream (temp, failure);
        if (! stream.openedOk())
            return fail (target, "cannot create a file beside it (" + stream.whyNotOpened() + ")");
        // The return value is not needed here: any error is already in failure.
        stream.write (data.getData(), data.getSize());
    }
    if (failure.failed())
        return fail (target, "cannot be written (" + failure.getErrorMessage() + ")");
    return juce::Result::ok();
}

juce::Result PendingOutput::commit (bool overwrite)
{
    // systemError reports the errno of whichever open or fsync failed.
    if (! syncToDisk (temp))
        return fail (target, "cannot flush the written file to disk (" + systemError() + ")");

    // The names outlive every call that reads them through these pointers.
    const auto fromPath = path (temp), toPath = path (target);
    const auto* from = fromPath.toRawUTF8();
    const auto* to = toPath.toRawUTF8();
    // RENAME_NOREPLACE fails with EEXIST where the target exists, so a file created during the
    // render is kept.
    auto moved = overwrite ? ::rename (from, to) : ::renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    // File systems without the no-replace rename get a hard link, which refuses an existing name too.
    if (moved != 0 && ! overwrite && errno == EINVAL && (moved = ::link (from, to)) == 0)
        ::unlink (from);
    // errno here comes from the last call that failed: renameat2, rename or link.
    if (moved != 0)
        return fail (target,
                     errno == EEXIST ? juce::String ("appeared while rendering; left as it is")
                                     : "cannot be written (" + systemError() + ")");
    // Once committed, the destructor keeps the file, and the guard is released, so a later signal
    // leaves the finished file alone.
    committed = true;
    guard.release();
    return juce::Result::ok();
}
} // namespace zor::host
