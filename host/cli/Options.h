#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <functional>
#include <vector>

// A command's arguments as a table of options: the one declaration that both
// parses them and lists them in the command's --help.
namespace zor::host::cli
{
// How a command tells its arguments apart. Each command keeps the grammar it
// has always had, so that every command line it took means what it meant.
struct Grammar
{
    // An argument starting so is an option, except "-" alone, which names a
    // file; empty: every argument is positional.
    juce::String optionPrefix = "-";
    // --name=value as well as --name value.
    bool valueAfterEquals = false;

    enum class Help
    {
        none, // --help and -h are arguments like any other
        switchLike, // taken in turn, so that a mistake anywhere still wins
        first // answered before anything else is looked at
    };
    Help help = Help::none;
};

template <typename Settings>
struct Option
{
    const char* name;
    juce::String placeholder; // the value's name in --help; empty for a switch
    juce::String help;
    // Takes the value (empty for a switch) into the settings; a failure is the complaint.
    std::function<juce::Result (Settings&, const juce::String& value)> apply;

    bool takesValue() const { return placeholder.isNotEmpty(); }
    juce::String spelled() const { return juce::String (name) + (takesValue() ? " " + placeholder : ""); }
};

template <typename Settings>
struct OptionTable
{
    Grammar grammar;
    std::vector<Option<Settings>> options;
    // Takes each argument that is not an option, in order.
    std::function<juce::Result (Settings&, const juce::String& argument)> positional;
    // What the arguments must come to together, unless --help was given.
    std::function<juce::Result (const Settings&)> check;

    // Fills `settings` from the arguments; `help` tells whether --help or -h was given.
    juce::Result parse (const juce::StringArray& args, Settings& settings, bool& help) const;

    // The --help lines of the options: each name with its placeholder, and its help beside.
    juce::String describe() const;

    // "[--state FILE] [--analysing]", for a usage line.
    juce::String synopsis() const;

private:
    const Option<Settings>* find (const juce::String& name) const
    {
        for (const auto& option : options)
            if (name == option.name)
                return &option;
        return nullptr;
    }
};

// A positional handler for a command that takes one argument at most.
inline juce::Result atMostOne (juce::StringArray& given, const juce::String& argument)
{
    given.add (argument);
    return given.size() > 1 ? juce::Result::fail ("one argument at most") : juce::Result::ok();
}

// Help and usage texts fit lines this wide.
inline constexpr int helpWidth = 88;

// `head` from the third column and `text` from `column`, wrapped; a head too
// wide for its column gets a line of its own.
juce::String twoColumns (const juce::String& head, const juce::String& text, int column);

// A paragraph, wrapped.
juce::String wrapped (const juce::String& text);

template <typename Settings>
juce::Result OptionTable<Settings>::parse (const juce::StringArray& args, Settings& settings, bool& help) const
{
    const auto isHelp = [] (const juce::String& arg) { return arg == "--help" || arg == "-h"; };
    const auto isOption = [this] (const juce::String& arg)
    { return grammar.optionPrefix.isNotEmpty() && arg.startsWith (grammar.optionPrefix) && arg != "-"; };

    // "--" ends the options: what follows names files, however it is spelled.
    const auto optionsEnd = std::find (args.begin(), args.end(), juce::String ("--"));
    help = grammar.help == Grammar::Help::first && std::any_of (args.begin(), optionsEnd, isHelp);
    if (help)
        return juce::Result::ok();

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        if (arg == "--")
        {
            for (++i; i < args.size(); ++i)
                if (auto taken = positional (settings, args[i]); taken.failed())
                    return taken;
            break;
        }
        if (grammar.help == Grammar::Help::switchLike && isHelp (arg))
        {
            help = true;
            continue;
        }

        const auto name = grammar.valueAfterEquals ? arg.upToFirstOccurrenceOf ("=", false, false) : arg;
        const auto* option = find (name);
        if (option != nullptr && (option->takesValue() || name == arg))
        {
            juce::String value;
            if (option->takesValue())
            {
                if (name != arg)
                    value = arg.fromFirstOccurrenceOf ("=", false, false);
                else if (i + 1 < args.size())
                    value = args[++i];
                else
                    return juce::Result::fail (name + " needs a value");
            }
            if (auto applied = option->apply (settings, value); applied.failed())
                return applied;
        }
        else if (isOption (arg))
            return juce::Result::fail ("unknown option '" + arg + "'");
        else if (auto taken = positional (settings, arg); taken.failed())
            return taken;
    }
    return help || ! check ? juce::Result::ok() : check (settings);
}

template <typename Settings>
juce::String OptionTable<Settings>::describe() const
{
    juce::String text;
    for (const auto& option : options)
        text << twoColumns (option.spelled(), option.help, 19);
    return text;
}

template <typename Settings>
juce::String OptionTable<Settings>::synopsis() const
{
    juce::StringArray parts;
    for (const auto& option : options)
        parts.add ("[" + option.spelled() + "]");
    return parts.joinIntoString (" ");
}
} // namespace zor::host::cli
