#include "support/VeskaProcess.h"

#include <gtest/gtest.h>

namespace
{
using zor::test::veska;

TEST (VeskaCli, InfoPrintsTheIdentityOfTheBuiltBundle)
{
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
} // namespace
