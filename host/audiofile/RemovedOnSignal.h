#pragma once

#include <juce_core/juce_core.h>

// A file being written that SIGINT or SIGTERM must not leave behind. The
// handlers, installed with the first such file, remove every file registered
// then end the process by the same signal, as if they had not been there.
namespace zor::host
{
class RemovedOnSignal
{
public:
    // Registered before the file exists, so that no moment of it goes unguarded.
    explicit RemovedOnSignal (const juce::File& file);
    ~RemovedOnSignal() { release(); }

    // The file is no longer ours to remove: renamed onto its target, or removed.
    void release() noexcept;

private:
    int slot = -1;

    JUCE_DECLARE_NON_COPYABLE (RemovedOnSignal)
};
} // namespace zor::host
