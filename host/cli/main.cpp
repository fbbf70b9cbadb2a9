#include "cli/Commands.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstring>

namespace
{
// The bytes of a name that is not UTF-8, readable: ASCII as it is, the rest as \xNN.
juce::String escaped (const char* bytes)
{
    juce::String text;
    for (auto* b = reinterpret_cast<const unsigned char*> (bytes); *b != 0; ++b)
        text << (*b >= 0x20 && *b < 0x7f
                     ? juce::String::charToString (static_cast<juce::juce_wchar> (*b))
                     : "\\x" + juce::String::toHexString (static_cast<int> (*b)).paddedLeft ('0', 2));
    return text;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
    {
        // Every name goes through JUCE's strings, which are UTF-8: any other bytes
        // would be written, or looked for, under another name.
        if (! juce::CharPointer_UTF8::isValidString (argv[i], static_cast<int> (std::strlen (argv[i]))))
        {
            const auto failure =
                zor::host::cli::Failure::because ("argument " + juce::String (i) + " is not valid UTF-8 ("
                                                  + escaped (argv[i]) + "): veska takes file names in UTF-8 only");
            std::fputs (failure.text().toRawUTF8(), stderr);
            return failure.exitCode;
        }
        args.add (juce::String::fromUTF8 (argv[i]));
    }
    return zor::host::cli::dispatch (args);
}
