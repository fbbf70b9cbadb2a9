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

// The properties of a saved state's root beside its parameters. The asked
// ceiling is the command line's: the "ceiling" the user asked for, where the
// render lowered the parameter to keep the true peak under it. The plug-in
// carries it and plays by the parameter alone.
namespace stateProperty
{
inline constexpr const char* gainDb = "computedGainDb";
inline constexpr const char* tiltDb = "computedTiltDb";
inline constexpr const char* askedCeilingDb = "askedCeilingDb";
} // namespace stateProperty

// Why the bytes are not a state the plug-in restores, in words that follow the
// name of the file they came from ("...: its learned gain is not a number; ...");
// empty when they are one. The processor refuses such a state whole, without a
// word; the command line names the reason.
juce::String whyNotAUsableState (const void* data, size_t size);

// A learned value as the state stores it, 0 where it holds none.
double storedValue (const juce::ValueTree& state, const char* property);
} // namespace zor
