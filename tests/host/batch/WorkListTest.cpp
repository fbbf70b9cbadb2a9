/*
 * Tests the work-list parser, the file reader around it and the k/n shard selector. A list is
 * UTF-8 text with one entry per line, an IN path optionally followed by a tab and an OUT path.
 * Blank lines and lines starting with # are skipped but still count for line numbers. Any bad line
 * refuses the whole list with a one-line message naming that line. readWorkList adds checks on the
 * file itself, and Shard decides which positions of a parsed list a run takes.
 */
#include "batch/WorkList.h"
#include "support/RenderSupport.h"

#include <gtest/gtest.h>

#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
using zor::host::Shard;
using zor::host::WorkEntry;

// One expected entry: IN and OUT as UTF-8 bytes, an empty OUT when the line had no tab, and the
// 1-based line it came from.
struct Expected
{
    const char* in;
    const char* out;
    int line;
};

// Passes the bytes with their length rather than as a C string, so the parser sees every byte of
// the text.
std::vector<WorkEntry> parsed (const std::string& text, juce::Result& result)
{
    std::vector<WorkEntry> entries;
    result = zor::host::parseWorkList (text.data(), text.size(), entries);
    return entries;
}

TEST (WorkList, TakesEntriesAndSkipsBlankLinesAndComments)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::vector<Expected> entries;
    };
    // A line is a comment only when its first non-blank character is #, so take#2.wav stays a
    // path. Spaces around paths are kept, while whitespace-only lines count as blank. A byte order
    // mark in front of the first line is not part of the first IN.
    const Case cases[] = {
        { "one IN, no newline at the end", "a.wav", { { "a.wav", "", 1 } } },
        { "IN and OUT", "a.wav\trock/a.flac\n", { { "a.wav", "rock/a.flac", 1 } } },
        { "blank lines and comments keep the line numbers",
          "# catalogue\n\n   \n \t \n  # indented comment\nx/a.wav\n\nb.wav\n",
          { { "x/a.wav", "", 6 }, { "b.wav", "", 8 } } },
        { "CRLF lines", "a.wav\r\nb.wav\tc.wav\r\n", { { "a.wav", "", 1 }, { "b.wav", "c.wav", 2 } } },
        { "spaces in paths are kept",
          " my song .wav\tdeep folder/ out.wav \n",
          { { " my song .wav", "deep folder/ out.wav ", 1 } } },
        { "a # inside a path", "take#2.wav\n", { { "take#2.wav", "", 1 } } },
        { "absolute IN", "/music/a.wav\ta.wav\n", { { "/music/a.wav", "a.wav", 1 } } },
        { "OUT with ./ and a dotted name", "a.wav\t./x/..a.wav\n", { { "a.wav", "./x/..a.wav", 1 } } },
        { "UTF-8 names, after a byte order mark",
          "\xef\xbb\xbf"
          "caf\xc3\xa9.wav\n\xe6\x97\xa5 \xf0\x9f\x8e\xb5.wav",
          { { "caf\xc3\xa9.wav", "", 1 }, { "\xe6\x97\xa5 \xf0\x9f\x8e\xb5.wav", "", 2 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto result = juce::Result::ok();
        const auto entries = parsed (c.text, result);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        ASSERT_EQ (entries.size(), c.entries.size());
        for (size_t i = 0; i < entries.size(); ++i)
        {
            // fromUTF8 so that multibyte names compare as text; the cases' strings hold raw UTF-8
            // bytes.
            EXPECT_EQ (entries[i].in, juce::String::fromUTF8 (c.entries[i].in));
            EXPECT_EQ (entries[i].out, juce::String::fromUTF8 (c.entries[i].out));
            EXPECT_EQ (entries[i].line, c.entries[i].line);
        }
    }
}

TEST (WorkList, RefusesTheWholeListWithTheLineAtFault)
{
    struct Case
    {
        const char* name;
        std::string text;
        const char* reason;
    };
    // OUT must be relative, free of any '..' component, and must name a file, so 'rock/' and '.'
    // are refused. Four kinds of bad UTF-8 are covered: a Latin-1 byte, a sequence cut off before
    // CR, an overlong encoding and a surrogate. The NUL case builds its std::string with an
    // explicit length of 13 so the NUL survives. A list with no entries is refused as well.
    const Case cases[] = {
        { "two tabs", "a.wav\n\nb.wav\tb.flac\textra\n", "line 3: more than one tab" },
        { "empty IN", "a.wav\n\tb.flac\n", "line 2: IN is empty" },
        { "nothing after the tab", "a.wav\t\n", "line 1: nothing after the tab" },
        { "absolute OUT", "a.wav\n# ok\nb.wav\t/etc/b.wav\n", "line 3: OUT '/etc/b.wav' is an absolute path" },
        { "OUT climbing out", "a.wav\t../a.wav\n", "line 1: OUT '../a.wav' has a '..' in it" },
        { "OUT climbing out deeper down", "a.wav\trock/../../a.wav\n", "has a '..' in it" },
        { "OUT naming a folder", "a.wav\trock/\n", "line 1: OUT 'rock/' names a folder" },
        { "OUT the folder itself", "a.wav\t.\n", "names a folder" },
        { "Latin-1, not UTF-8", "a.wav\ncaf\xe9.wav\n", "line 2: is not UTF-8 text" },
        { "UTF-8 cut off at the line's end", "a.wav\tcaf\xc3\r\n", "line 1: is not UTF-8 text" },
        { "an overlong slash", "a\xc0\xaf.wav\n", "line 1: is not UTF-8 text" },
        { "a surrogate", "a\xed\xa0\x80.wav\n", "line 1: is not UTF-8 text" },
        { "a NUL byte", std::string ("a.wav\nb\0.wav\n", 13), "line 2: holds a NUL byte" },
        { "empty", "", "lists no files" },
        { "only comments and blanks", "# nothing yet\n\n  \r\n", "lists no files" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto result = juce::Result::ok();
        // Pre-filled with a marker entry: a refusal must leave the vector as it found it, even
        // when earlier lines parsed fine.
        std::vector<WorkEntry> entries { { "kept", "", 9 } };
        result = zor::host::parseWorkList (c.text.data(), c.text.size(), entries);
        ASSERT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains (c.reason)) << result.getErrorMessage();
        // Every refusal is a single line of text.
        EXPECT_EQ (result.getErrorMessage().indexOfChar ('\n'), -1);
        EXPECT_EQ (entries.size(), 1u) << "a refused list leaves nothing behind";
    }
}

// The file itself: only a regular one is read, with its path in every refusal.
TEST (WorkList, ReadsARegularFileOnly)
{
    zor::test::TempDir tmp;
    ASSERT_TRUE ((tmp / "list.txt").replaceWithText ("a.wav\n"));
    // A named pipe exists at the path but is not a regular file, so the reader must refuse it by
    // type.
    ASSERT_EQ (::mkfifo ((tmp / "fifo").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE ((tmp / "folder").createDirectory());
    ASSERT_TRUE ((tmp / "bad.txt").replaceWithText ("a.wav\t../b.wav\n"));
    // Sparse: its size is all that is read of it.
    ASSERT_TRUE ((tmp / "big.txt").create());
    // Sets the size one byte past the limit without writing data. The limit is 64 MiB (67108864
    // bytes), so the message quotes 67108865.
    ASSERT_EQ (::truncate ((tmp / "big.txt").getFullPathName().toRawUTF8(), zor::host::maxWorkListBytes + 1), 0);

    std::vector<WorkEntry> entries;
    ASSERT_TRUE (zor::host::readWorkList (tmp / "list.txt", entries).wasOk());
    ASSERT_EQ (entries.size(), 1u);
    EXPECT_EQ (entries[0].in, "a.wav");

    const std::pair<const char*, const char*> refused[] = {
        { "none.txt", "none.txt: no such file" },
        { "fifo", "fifo: is a named pipe (FIFO), not a file" },
        { "folder", "folder: is a folder, not a file" },
        { "bad.txt", "bad.txt: line 1: OUT '../b.wav'" },
        { "big.txt", "big.txt: 67108865 bytes is too large for a work list (at most 64 MiB)" },
    };
    for (const auto& [name, reason] : refused)
    {
        SCOPED_TRACE (name);
        const auto result = zor::host::readWorkList (tmp / name, entries);
        ASSERT_TRUE (result.failed());
        // Every refusal starts with the list's full path, even when the reason comes from a line
        // inside it.
        EXPECT_TRUE (result.getErrorMessage().startsWith (tmp.dir.getFullPathName())) << result.getErrorMessage();
        EXPECT_TRUE (result.getErrorMessage().contains (reason)) << result.getErrorMessage();
    }
}

TEST (Shard, TakesKOfNInWholeNumbersOnly)
{
    // Leading zeros are accepted, and text() writes the shard back without them, so "007/10"
    // becomes "7/10".
    const std::pair<const char*, Shard> taken[] = {
        { "0/1", { 0, 1 } },     { "1/3", { 1, 3 } },           { "2/3", { 2, 3 } },
        { "007/10", { 7, 10 } }, { "999/1000", { 999, 1000 } },
    };
    for (const auto& [text, shard] : taken)
    {
        SCOPED_TRACE (text);
        const auto parsed = Shard::parse (text);
        ASSERT_TRUE (parsed.has_value());
        EXPECT_EQ (parsed->index, shard.index);
        EXPECT_EQ (parsed->count, shard.count);
        EXPECT_EQ (parsed->text(), juce::String (shard.index) + "/" + juce::String (shard.count));
    }
    // Refused: an index not below the count, a zero count, signs, spaces, fractions, hex or
    // exponent forms, a third part, and a count beyond the int range.
    for (const auto* text : { "3/2", "2/2", "-1/3", "1/0", "0/0", "a/b", "1.5/2", "1/", "/2", "", "1", "0/-1", "+0/2",
                              " 0/2", "0/2 ", "0/2/3", "0x1/2", "1e1/20", "1234567890/9999999999" })
    {
        SCOPED_TRACE (std::string ("'") + text + "'");
        EXPECT_FALSE (Shard::parse (text).has_value());
    }
}

// Every entry goes to exactly one of N shards, the same one however often the
// shards are parsed, and the shards' sizes differ by one at most.
TEST (Shard, SplitsEveryListIntoDisjointSharesThatCoverIt)
{
    // For each list size and shard count, each position must go to exactly one shard, and shard
    // sizes differ by one at most; 13 entries over 5 shards means sizes of 2 and 3 only.
    for (size_t entries : { 0u, 1u, 5u, 13u, 30u })
        for (int n = 1; n <= 7; ++n)
        {
            SCOPED_TRACE (juce::String (entries) + " entries over " + juce::String (n));
            std::vector<int> owner (entries, -1);
            std::set<size_t> sizes;
            for (int k = 0; k < n; ++k)
            {
                const auto shard = Shard::parse (juce::String (k) + "/" + juce::String (n));
                ASSERT_TRUE (shard.has_value());
                size_t size = 0;
                for (size_t position = 0; position < entries; ++position)
                {
                    if (! shard->takes (position))
                        continue;
                    EXPECT_EQ (owner[position], -1) << "entry " << position << " taken twice";
                    owner[position] = k;
                    ++size;
                    // A shard rebuilt from its own text must take the same positions.
                    EXPECT_TRUE (Shard::parse (shard->text())->takes (position)) << "parsed again";
                }
                sizes.insert (size);
            }
            for (size_t position = 0; position < entries; ++position)
                EXPECT_NE (owner[position], -1) << "entry " << position << " taken by none";
            EXPECT_LE (*sizes.rbegin() - *sizes.begin(), 1u);
        }
}
} // namespace
