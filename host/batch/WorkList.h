#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// A work list: the files of a catalogue, one entry a line, and the share of
// them one process of a batch takes.
namespace zor::host
{
struct WorkEntry
{
    juce::String in; // as written: relative to the working directory, or absolute
    juce::String out; // relative to the output folder, inside it; empty: named after IN
    int line = 0; // from 1, for messages
};

// A list the lists can grow to, with room to spare, still read whole.
inline constexpr int64_t maxWorkListBytes = int64_t { 64 } << 20;

// UTF-8 text, "\n" or "\r\n" lines; blank lines and lines whose first non-blank
// is '#' are skipped; an entry is IN or IN<TAB>OUT. A list that breaks a rule, or
// holds no entry, fails with "line N: " and why (no line for an empty one).
juce::Result parseWorkList (const void* data, size_t size, std::vector<WorkEntry>& entries);

// The list in a regular file, read once; failures start with its full path.
juce::Result readWorkList (const juce::File& file, std::vector<WorkEntry>& entries);

// Which entries one of N processes takes: round robin by the entry's position,
// so that an album spreads over them. K counts from 0, as a Slurm array task does.
struct Shard
{
    int index = 0, count = 1;

    bool takes (size_t position) const { return position % static_cast<size_t> (count) == static_cast<size_t> (index); }
    bool isWhole() const { return count == 1; }
    juce::String text() const { return juce::String (index) + "/" + juce::String (count); }

    // "K/N" in whole numbers, 0 <= K < N; nothing otherwise.
    static std::optional<Shard> parse (const juce::String& text);
};
} // namespace zor::host
