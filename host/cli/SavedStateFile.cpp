#include "cli/SavedStateFile.h"

#include "SavedState.h"
#include "audiofile/AudioFiles.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zor::host::cli
{
namespace
{
juce::Result fail (const juce::File& file, const juce::String& reason)
{
    return juce::Result::fail (file.getFullPathName() + ": " + reason);
}

// Exact where it is near the limit; one decimal in the larger units far beyond.
juce::String sizeText (int64_t bytes)
{
    if (bytes < 10 * maxSavedStateBytes)
        return juce::String (bytes) + " bytes";
    constexpr const char* units[] = { "MiB", "GiB", "TiB" };
    auto size = static_cast<double> (bytes) / (1024.0 * 1024.0);
    size_t unit = 0;
    for (; size >= 1024.0 && unit + 1 < std::size (units); ++unit)
        size /= 1024.0;
    return juce::String (size, 1) + " " + units[unit];
}

// Closes the descriptor on every way out.
struct Descriptor
{
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close (fd);
    }
};

juce::String systemError() { return juce::String (std::strerror (errno)); }

// A socket cannot be opened at all; its kind says more than the error does.
juce::String whyNotOpened (const juce::File& file, int error)
{
    struct stat info
    {
    };
    if (error == ENXIO && ::stat (file.getFullPathName().toRawUTF8(), &info) == 0)
        return whyNotRegular (info.st_mode);
    return error == ENOENT || error == ELOOP || error == ENAMETOOLONG || error == ENOTDIR
        ? whyNotReached (file, error)
        : "cannot be read (" + juce::String (std::strerror (error)) + ")";
}
} // namespace

juce::Result readSavedState (const juce::File& file, juce::MemoryBlock& state)
{
    // Without O_NONBLOCK a FIFO would wait here for a writer; it is refused below.
    const Descriptor d { ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) };
    if (d.fd < 0)
        return fail (file, whyNotOpened (file, errno));
    struct stat info {};
    if (::fstat (d.fd, &info) != 0)
        return fail (file, "cannot be read (" + systemError() + ")");
    if (const auto why = whyNotRegular (info.st_mode); why.isNotEmpty())
        return fail (file, why);
    if (info.st_size > maxSavedStateBytes)
        return fail (file, sizeText (info.st_size) + " is too large for a saved state (at most 1 MiB)");

    // Exactly the size fstat gave: a file that grows meanwhile is not read on and on.
    state.setSize (static_cast<size_t> (info.st_size), false);
    size_t done = 0;
    while (done < state.getSize())
    {
        const auto n = ::read (d.fd, static_cast<char*> (state.getData()) + done, state.getSize() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail (file, "cannot be read (" + systemError() + ")");
        if (n == 0)
            return fail (file, "became shorter while it was read");
        done += static_cast<size_t> (n);
    }

    if (const auto parsed = SavedState::parse (state.getData(), state.getSize()); ! parsed.state)
        return fail (file, parsed.whyNot);
    return juce::Result::ok();
}
} // namespace zor::host::cli
