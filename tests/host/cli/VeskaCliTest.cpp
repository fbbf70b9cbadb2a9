/*
 * Runs the veska binary through veska() and checks each run's exit code and fragments of its
 * output. One test reads a built bundle with info; the others pass paths and arguments each
 * command must refuse or answer with help, and expect exit 2 for mistakes and 0 for help.
 */
#include "support/VeskaProcess.h"

#include <gtest/gtest.h>

namespace
{
using zor::test::veska;

TEST (VeskaCli, InfoPrintsTheIdentityOfTheBuiltBundle)
{
    // The expected strings include the bundle's name and vendor, parameter text, which bus layouts
    // are accepted or refused, a sample rate, and the factory program list.
    const auto run = veska ({ "info", ZOR_TEST_BUNDLE });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    for (const auto* expected :
         { "\"ZOR VESKA\" by \"ZOR Audio\"", "AB CD EF 01 91 82 FA EB 44 65 64 61 5A 76 65 31",
           "AB CD EF 01 12 34 AB CD 44 65 64 61 5A 76 65 31", "\"Plugin Compatibility Class\"", "\"Intensity\"",
           "\"-1.0 dBTP\"", "mono -> mono      accepted", "mono -> stereo    refused",
           "48000 Hz:", "\"Factory Presets\": 1 program(s)", "[0] \"Master\"" })
        EXPECT_TRUE (run.output.contains (expected)) << "missing: " << expected << "\n" << run.output;
}

TEST (VeskaCli, BadPathsExitWithTwoAndSayWhy)
{
    // A name under the temp folder that nothing in this test creates.
    const auto missing = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("nowhere.vst3");
    struct Case
    {
        juce::StringArray args;
        const char* fragment;
    };
    const Case cases[] = {
        { { "info", missing.getFullPathName() }, "no such file" },
        { { "info", ZOR_TEST_VESKA }, "not a VST3 bundle" },
        { { "info", "a", "b" }, "usage" },
        { { "no-such-command" }, "unknown command" },
    };
    for (const auto& c : cases)
    {
        const auto run = veska (c.args);
        EXPECT_EQ (run.exitCode, 2) << c.args.joinIntoString (" ") << "\n" << run.output;
        EXPECT_TRUE (run.output.contains (c.fragment)) << c.args.joinIntoString (" ") << "\n" << run.output;
    }
}

// Every command reads its arguments the way it always has: render takes --opt=value
// and lets a mistake win over --help, demo answers --help first, snapshot takes
// only --state FILE; each says what went wrong in its own words, on stderr.
TEST (VeskaCli, EachCommandReadsItsArgumentsItsOwnWay)
{
    struct Case
    {
        juce::StringArray args;
        int exitCode;
        const char* fragment;
    };
    const Case cases[] = {
        { {}, 2, "usage: veska COMMAND [ARGS]" },
        { { "--help" }, 0, "snapshot OUT.png [--state FILE] [--play FILE] [--analysing]" },
        { { "render", "--help" }, 0, "--clamp-guard P" },
        { { "render", "-h", "in.wav" }, 0, "veska render --out-dir DIR IN... [options]" },
        { { "render", "--help", "--bogus" }, 2, "veska: unknown option '--bogus' (see veska render --help)" },
        { { "render", "a.wav", "b.wav", "--tone=dark" }, 2, "--tone takes warm, neutral or bright, not 'dark'" },
        { { "render", "a.wav", "b.wav", "--block" }, 2, "--block needs a value" },
        { { "render", "a.wav", "b.wav", "--json=yes" }, 2, "unknown option '--json=yes'" },
        { { "render", "a.wav" }, 2, "give IN and OUT, or --out-dir DIR and one or more IN" },
        { { "render", "--", "--help" }, 2, "give IN and OUT, or --out-dir DIR and one or more IN" },
        { { "demo", "one", "two", "--help" }, 0, "usage: veska demo [DIR]" },
        { { "demo", "-" }, 2, "veska: usage: veska demo [DIR]" },
        { { "snapshot", "out.png", "--state=s.state" }, 2, "usage: veska snapshot OUT.png" },
        { { "snapshot", "out.png", "--state", "a", "--state", "b" }, 2, "usage: veska snapshot OUT.png" },
        { { "--help" }, 0, "summary DIR [--json]" },
        { { "summary", "--help", "results" }, 0, "usage: veska summary DIR [--json]" },
        { { "summary", "--help", "--text" }, 2, "veska: unknown option '--text' (see veska summary --help)" },
    };
    for (const auto& c : cases)
    {
        const auto run = veska (c.args);
        EXPECT_EQ (run.exitCode, c.exitCode) << c.args.joinIntoString (" ") << "\n" << run.output;
        EXPECT_TRUE (run.output.contains (c.fragment)) << c.args.joinIntoString (" ") << "\n" << run.output;
    }
}
} // namespace
