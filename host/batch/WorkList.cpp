/*
 * Turns a work list's bytes into entries, and reads the "K/N" text that picks one process's share
 * of them. readWorkList checks the path, caps the size and loads the whole file, then hands the
 * bytes to parseWorkList. That strips a leading byte order mark, splits on '\n', drops a trailing
 * '\r', and refuses NUL bytes and bad UTF-8 line by line before parseLine judges each line's text.
 * Entries collect in a local vector and reach the caller's only when every line passed and at
 * least one entry was found, so a failure leaves the caller's vector as it was.
 */
#include "batch/WorkList.h"

#include "audiofile/AudioFiles.h"

#include <cstring>

namespace zor::host
{
namespace
{
juce::Result atLine (int line, const juce::String& why)
{
    return juce::Result::fail ("line " + juce::String (line) + ": " + why);
}

// Strict UTF-8, as RFC 3629 has it: no overlong forms, no surrogates, nothing
// past U+10FFFF (JUCE's own check lets a lone lead byte through).
bool isUtf8 (const unsigned char* b, size_t size)
{
    // Walks one sequence at a time. The lead byte says how many continuation bytes follow (0 to
    // 3). Each of them must lie in 0x80..0xbf, except the second byte, whose bounds `low` and
    // `high` tighten for four of the leads.
    for (size_t i = 0; i < size;)
    {
        const auto lead = b[i];
        // Leads 0x80 to 0xc1 and 0xf5 upward map to -1 and fail. Continuation bytes cannot open a
        // sequence, and 0xc0 or 0xc1 could only open an overlong form.
        const auto extra = lead < 0x80     ? 0
            : lead >= 0xc2 && lead <= 0xdf ? 1
            : lead >= 0xe0 && lead <= 0xef ? 2
            : lead >= 0xf0 && lead <= 0xf4 ? 3
                                           : -1;
        // A sequence that runs past the end is refused. With 2 bytes left and a three-byte lead
        // (extra 2), 2 <= 2 holds and the line fails.
        if (extra < 0 || size - i <= static_cast<size_t> (extra))
            return false;
        // The second byte's range narrows where the lead alone would allow too much.
        const auto low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
        const auto high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;
        for (int k = 1; k <= extra; ++k)
        {
            const auto c = b[i + static_cast<size_t> (k)];
            // Only k == 1 uses the narrowed bounds. For lead 0xe0, a second byte of 0x9f is
            // refused even though it is a valid continuation byte.
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xbf))
                return false;
        }
        i += static_cast<size_t> (extra) + 1;
    }
    return true;
}

bool isBlank (juce::juce_wchar c) { return c == ' ' || c == '\t'; }

// Blank, or a comment.
bool holdsNoEntry (const juce::String& line)
{
    // Only spaces and tabs count as blank. A line "  # x" is a comment, but any other leading
    // character starts an entry.
    auto p = line.getCharPointer();
    while (isBlank (*p))
        ++p;
    return p.isEmpty() || *p == '#';
}

// OUT must land inside the output folder, and name a file there.
juce::String whyOutIsRefused (const juce::String& out)
{
    if (out.startsWithChar ('/'))
        return "OUT '" + out + "' is an absolute path; give it relative to --out-dir";
    juce::StringArray parts;
    // Empty tokens are kept, so "dir/" splits into "dir" and "". The check on the last part below
    // refuses that as a folder.
    parts.addTokens (out, "/", "");
    if (parts.contains (".."))
        return "OUT '" + out + "' has a '..' in it; OUT must stay inside --out-dir";
    if (const auto last = parts[parts.size() - 1]; last.isEmpty() || last == ".")
        return "OUT '" + out + "' names a folder, not a file";
    return {};
}

juce::Result parseLine (const juce::String& text, int line, std::vector<WorkEntry>& entries)
{
    if (holdsNoEntry (text))
        return juce::Result::ok();
    juce::StringArray fields;
    // IN alone gives one field, so fields[1] is empty and `out` stays empty. "a\tb\tc" gives three
    // fields and is refused. Blanks around paths are not trimmed.
    fields.addTokens (text, "\t", "");
    if (fields.size() > 2)
        return atLine (line, "more than one tab; an entry is IN or IN<TAB>OUT");
    WorkEntry entry { fields[0], fields[1], line };
    if (entry.in.isEmpty())
        return atLine (line, "IN is empty; an entry is IN or IN<TAB>OUT");
    if (fields.size() == 2 && entry.out.isEmpty())
        return atLine (line, "nothing after the tab; an entry is IN or IN<TAB>OUT");
    if (fields.size() == 2)
        if (const auto why = whyOutIsRefused (entry.out); why.isNotEmpty())
            return atLine (line, why);
    entries.push_back (std::move (entry));
    return juce::Result::ok();
}
} // namespace

juce::Result parseWorkList (const void* data, size_t size, std::vector<WorkEntry>& entries)
{
    std::vector<WorkEntry> parsed;
    const auto* bytes = static_cast<const char*> (data);
    const auto* const end = bytes + size;
    // An editor's byte order mark is no part of the first path.
    if (size >= 3 && std::memcmp (bytes, "\xef\xbb\xbf", 3) == 0)
        bytes += 3;
    // `line` counts every physical line, blank and comment lines included, so the numbers in
    // messages match an editor's.
    for (int line = 1; bytes < end; ++line)
    {
        // A last line without '\n' ends at `end`. A file ending in '\n' yields no extra empty
        // line, because the loop stops once `bytes` reaches `end`.
        const auto* newline = static_cast<const char*> (std::memchr (bytes, '\n', static_cast<size_t> (end - bytes)));
        const auto* stop = newline != nullptr ? newline : end;
        auto length = static_cast<size_t> (stop - bytes);
        if (length > 0 && bytes[length - 1] == '\r')
            --length;
        // Checked before UTF-8, because isUtf8 accepts a zero byte as a one-byte sequence.
        if (std::memchr (bytes, '\0', length) != nullptr)
            return atLine (line, "holds a NUL byte, which no path can");
        if (! isUtf8 (reinterpret_cast<const unsigned char*> (bytes), length))
            return atLine (line, "is not UTF-8 text");
        if (auto r = parseLine (juce::String::fromUTF8 (bytes, static_cast<int> (length)), line, parsed); r.failed())
            return r;
        bytes = stop + (newline != nullptr ? 1 : 0);
    }
    // Reached also for a zero-byte input or one holding only a byte order mark, since the loop
    // then never runs.
    if (parsed.empty())
        return juce::Result::fail ("lists no files (it holds only blank lines and comments, or nothing)");
    entries = std::move (parsed);
    return juce::Result::ok();
}

juce::Result readWorkList (const juce::File& file, std::vector<WorkEntry>& entries)
{
    // A pipe, device or folder is refused before it is opened.
    if (auto r = checkInputPath (file); r.failed())
        return r;
    const auto fail = [&file] (const juce::String& why)
    { return juce::Result::fail (file.getFullPathName() + ": " + why); };
    // Checked before loading, so an oversized file is never read into memory.
    if (file.getSize() > maxWorkListBytes)
        return fail (juce::String (file.getSize()) + " bytes is too large for a work list (at most 64 MiB)");
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return fail ("cannot be read");
    if (auto r = parseWorkList (bytes.getData(), bytes.getSize(), entries); r.failed())
        return fail (r.getErrorMessage());
    return juce::Result::ok();
}

std::optional<Shard> Shard::parse (const juce::String& text)
{
    // `k` is what precedes the first '/', `n` what follows it. For "3/4/5", `n` is "4/5", which
    // `whole` refuses.
    const auto k = text.upToFirstOccurrenceOf ("/", false, false);
    const auto n = text.fromFirstOccurrenceOf ("/", false, false);
    // Nine digits at most: no overflow, and far more tasks than any array runs.
    const auto whole = [] (const juce::String& s)
    { return s.isNotEmpty() && s.length() <= 9 && s.containsOnly ("0123456789"); };
    if (! text.containsChar ('/') || ! whole (k) || ! whole (n))
        return std::nullopt;
    const Shard shard { k.getIntValue(), n.getIntValue() };
    // Digits only means no sign, so `index` is never negative. "0/1" is the whole list; "4/4" and
    // "0/0" are refused.
    if (shard.count < 1 || shard.index >= shard.count)
        return std::nullopt;
    return shard;
}
} // namespace zor::host
