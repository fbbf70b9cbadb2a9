#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace zor::host::cli
{
// A saved state is a few hundred bytes; this leaves room for far larger ones
// while refusing a device, or a file that is plainly something else, unread.
inline constexpr int64_t maxSavedStateBytes = 1 << 20; // 1 MiB, as the refusal says

// A state file given on the command line (render's --state-in, snapshot's
// --state): a regular file of at most maxSavedStateBytes that holds a state the
// plug-in restores, or a one-line reason starting with the file's path.
juce::Result readSavedState (const juce::File& file, juce::MemoryBlock& state);
} // namespace zor::host::cli
