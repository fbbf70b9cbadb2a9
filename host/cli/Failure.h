#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace zor::host::cli
{
inline constexpr int exitSuccess = 0;
// Bad arguments, or a file that could not be read, rendered or written.
inline constexpr int exitBadInput = 2;

// Why a command stopped, and the exit code it stops with. A command returns it
// and the dispatcher prints it; only a batch's files, which fail while others
// still render, have theirs printed where they fail, beside the progress.
struct Failure
{
    enum class Shown
    {
        asReason, // "veska: " and the message
        asUsage, // a usage text, as it is
        already // each file's was printed as it failed
    };

    int exitCode = exitBadInput;
    juce::String message;
    Shown shown = Shown::asReason;

    static Failure because (const juce::String& reason) { return { exitBadInput, reason, Shown::asReason }; }
    static Failure because (const juce::Result& result) { return because (result.getErrorMessage()); }
    static Failure usage (const juce::String& text) { return { exitBadInput, text, Shown::asUsage }; }
    static Failure reported() { return { exitBadInput, {}, Shown::already }; }

    // What goes to stderr: a line, the usage text, or nothing more.
    juce::String text() const
    {
        switch (shown)
        {
            case Shown::asReason:
                return "veska: " + message + "\n";
            case Shown::asUsage:
                return message;
            case Shown::already:
                break;
        }
        return {};
    }
};

// How a command ended: no failure when it did what it was asked.
using Outcome = std::optional<Failure>;
} // namespace zor::host::cli
