#include "PluginProcessor.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace
{
const juce::String lv2Uri { ZOR_TEST_LV2_URI };

// lilv's lv2info, as a user runs it, over a folder that holds only the built
// bundle (the build folder holds much else that lilv would complain of).
struct Lv2Info
{
    // With `describe`, lv2info writes the plug-in's description to a file instead of its report.
    explicit Lv2Info (bool describe)
    {
        folder.createDirectory();
        const juce::File bundle (ZOR_TEST_LV2_BUNDLE);
        bundle.createSymbolicLink (folder.getChildFile (bundle.getFileName()), true);

        juce::ChildProcess process;
        juce::StringArray command { "env", "LV2_PATH=" + folder.getFullPathName(), "lv2info" };
        if (describe)
            command.addArray ({ "-p", description.getFullPathName() });
        command.add (lv2Uri);
        if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return;
        output = process.readAllProcessOutput();
        process.waitForProcessToFinish (30000);
        exitCode = static_cast<int> (process.getExitCode());
    }

    ~Lv2Info() { folder.deleteRecursively(); }

    juce::File folder { juce::File::createTempFile ("lv2path") };
    juce::File description { folder.getChildFile ("description.ttl") };
    juce::String output;
    int exitCode = -1;
};

TEST (Lv2Info, ListsThePluginWithItsPortsLatencyUiStateAndPreset)
{
    const Lv2Info info (false);
    ASSERT_EQ (info.exitCode, 0) << info.output;

    const char* expected[] = {
        "\tName:              ZOR VESKA\n",
        "\tAuthor:            ZOR Audio\n",
        "\tHas latency:       yes, reported by port 6\n",
        "\t\turn:zor-audio:veska:UI\n\t\t\tClass:  http://lv2plug.in/ns/extensions/ui#X11UI\n",
        "\tExtension Data:    http://lv2plug.in/ns/ext/state#interface\n",
        "\tPresets: \n\t         Master\n",
    };
    for (const auto* text : expected)
        EXPECT_TRUE (info.output.contains (text)) << "missing:\n" << text << "\nin:\n" << info.output;

    // Each port's section, whatever order lilv gives its types in.
    struct Port
    {
        int index;
        const char* symbol;
        std::vector<const char*> types;
    };
    const Port ports[] = {
        { 0, "audio_in_1", { "lv2core#AudioPort", "lv2core#InputPort" } },
        { 1, "audio_in_2", { "lv2core#AudioPort", "lv2core#InputPort" } },
        { 2, "audio_out_1", { "lv2core#AudioPort", "lv2core#OutputPort" } },
        { 3, "audio_out_2", { "lv2core#AudioPort", "lv2core#OutputPort" } },
        { 6, "latency", { "lv2core#ControlPort", "lv2core#OutputPort", "lv2core#reportsLatency" } },
    };
    for (const auto& port : ports)
    {
        SCOPED_TRACE (port.symbol);
        const auto section =
            info.output.fromFirstOccurrenceOf ("\tPort " + juce::String (port.index) + ":\n", false, false)
                .upToFirstOccurrenceOf ("\tPort ", false, false);
        EXPECT_TRUE (section.contains ("\t\tSymbol:      " + juce::String (port.symbol) + "\n")) << section;
        for (const auto* type : port.types)
            EXPECT_TRUE (section.contains (juce::String ("http://lv2plug.in/ns/") + type)) << type << section;
    }
    // An empty address of ours would show as a link to the bundle's own dsp.ttl.
    EXPECT_FALSE (info.output.contains ("Author Email")) << info.output;
    EXPECT_FALSE (info.output.contains ("Author Homepage")) << info.output;
    EXPECT_FALSE (info.output.contains ("error")) << info.output;
}

// This lv2info prints control ports only; JUCE declares the parameters as
// lv2:Parameter, which its plug-in description (-p) lists as patch:writable.
TEST (Lv2Info, DescriptionListsEveryParameterAsWritable)
{
    const Lv2Info info (true);
    ASSERT_EQ (info.exitCode, 0) << info.output;
    const auto turtle = info.description.loadFileAsString();
    const auto writable = turtle.fromFirstOccurrenceOf ("<http://lv2plug.in/ns/ext/patch#writable>", false, false)
                              .upToFirstOccurrenceOf (";", false, false);
    VeskaProcessor processor;
    int count = 0;
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
        {
            EXPECT_TRUE (writable.contains ("<" + lv2Uri + ":" + ranged->paramID + ">")) << ranged->paramID << turtle;
            ++count;
        }
    EXPECT_EQ (count, 6);
    EXPECT_EQ (writable.retainCharacters ("<").length(), count) << writable;
}
} // namespace
