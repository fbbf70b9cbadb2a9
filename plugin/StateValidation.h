#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

namespace zor
{
// True when the bytes begin with one complete value tree in JUCE's binary format
// whose every count and length fits inside the data and whose names and texts are
// well-formed UTF-8. JUCE's own reader trusts declared counts (a damaged chunk can
// make it allocate gigabytes or recurse without end) and hands back whatever part
// of a truncated tree it could read; checking first means a damaged state is
// refused whole, never half-applied.
bool isCompleteValueTree (const void* data, size_t size) noexcept;
} // namespace zor
