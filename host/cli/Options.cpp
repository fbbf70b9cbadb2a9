/*
 * Wraps help text into lines no wider than helpWidth. lines() packs words greedily, twoColumns
 * sets a head in a left column and wraps its text beside it, and wrapped wraps a plain paragraph.
 */
#include "cli/Options.h"

namespace zor::host::cli
{
namespace
{
// The words of `text` in lines of at most `room` columns (a longer word alone on its line).
juce::StringArray lines (const juce::String& text, int room)
{
    juce::StringArray words, result;
    words.addTokens (text, " ", "");
    words.removeEmptyStrings();
    juce::String line;
    for (const auto& word : words)
    {
        // With room 10, line "abc de" (6) and word "fgh", 6+1+3 is 10, which is not over 10, so
        // the line becomes "abc de fgh".
        if (line.isNotEmpty() && line.length() + 1 + word.length() > room)
        {
            result.add (line);
            line.clear();
        }
        line << (line.isEmpty() ? "" : " ") << word;
    }
    if (line.isNotEmpty())
        result.add (line);
    return result;
}
} // namespace

juce::String twoColumns (const juce::String& head, const juce::String& text, int column)
{
    const auto indent = juce::String::repeatedString (" ", column);
    juce::String out = "  " + head;
    // With column 19, a 17-character head gives 2+17+1 = 20 > 19, so its text starts on the next
    // line; a 16-character head is padded to 19, which always leaves at least one space.
    if (2 + head.length() + 1 > column)
        out << "\n" << indent;
    else
        out = out.paddedRight (' ', column);
    out << lines (text, helpWidth - column).joinIntoString ("\n" + indent) << "\n";
    return out;
}

juce::String wrapped (const juce::String& text) { return lines (text, helpWidth).joinIntoString ("\n") + "\n"; }
} // namespace zor::host::cli
