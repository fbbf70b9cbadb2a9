/*
 * Tests the built LV2 bundle through the project's LV2 host code. It covers the Turtle read from
 * disk, the parameters as JUCE's hosting exposes them, the latency and defaults described at each
 * rate, a state round trip across instances, lookup by URI under HOME, refusal of things that are
 * not bundles, and the veska info command. Most checks compare against a VeskaProcessor built in
 * process, so the bundle must declare exactly what the processor defines.
 */
#include "bundle/Lv2Bundle.h"
#include "PluginProcessor.h"
#include "support/Lv2State.h"
#include "support/ProcessorFixture.h"
#include "support/VeskaProcess.h"

#include <gtest/gtest.h>

namespace
{
using namespace zor::test;

const juce::File lv2Bundle { ZOR_TEST_LV2_BUNDLE };
const juce::String lv2Uri { ZOR_TEST_LV2_URI };

// A failed load is reported through EXPECT and returns null, so each caller still asserts before
// using the result.
std::unique_ptr<juce::AudioPluginInstance> loadLv2 (double rate = 48000.0, int blockSize = 512)
{
    juce::String error;
    auto plugin = zor::host::loadLv2Bundle (lv2Bundle.getFullPathName(), rate, blockSize, error);
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

// The processor's parameters, each as the plug-in itself defines it.
std::vector<juce::RangedAudioParameter*> processorParameters (VeskaProcessor& processor)
{
    std::vector<juce::RangedAudioParameter*> result;
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            result.push_back (ranged);
    return result;
}

// The plug-in's own parameters as the host lists them, without the one JUCE's
// hosting makes of the LV2 "enabled" port for its bypass.
juce::Array<juce::AudioProcessorParameter*> pluginParameters (juce::AudioPluginInstance& plugin)
{
    auto params = plugin.getParameters();
    // Removing the bypass leaves a count that can be compared with the processor's own parameters.
    params.removeAllInstancesOf (plugin.getBypassParameter());
    return params;
}

TEST (Lv2Bundle, TurtleDescribesThePlugin)
{
    zor::host::Lv2Description d;
    ASSERT_TRUE (zor::host::readLv2Bundle (lv2Bundle, d).wasOk());
    // Saved sessions refer to the plug-in by this URI: it must never change.
    EXPECT_EQ (d.uri, "urn:zor-audio:veska");
    EXPECT_EQ (d.name, "ZOR VESKA");
    EXPECT_EQ (d.vendor, "ZOR Audio");
    EXPECT_EQ (d.vendorEmail, "") << "no e-mail of ours: nothing, not a link to the bundle's own file";
    EXPECT_EQ (d.vendorHomepage, "");
    EXPECT_EQ (d.version, "0.1.0");
    EXPECT_EQ (d.library, lv2Bundle.getChildFile ("ZOR VESKA.so"));
    // The message lists the features, so a wrong count shows which ones were found.
    EXPECT_EQ (d.requiredFeatures.size(), 3) << d.requiredFeatures.joinIntoString (", ");
    EXPECT_EQ (d.extensionData, juce::StringArray ({ "http://lv2plug.in/ns/ext/state#interface" }));
    EXPECT_EQ (d.uis, juce::StringArray ({ "urn:zor-audio:veska:UI (X11UI)" }));
    ASSERT_EQ (d.presets.size(), 1u);
    EXPECT_EQ (d.presets[0].label, "Master");

    struct Port
    {
        const char* symbol;
        juce::StringArray classes;
        const char* property;
    };
    // The rows follow port index order. Each port's classes are sorted before comparing, so the
    // order in the Turtle does not matter.
    const Port ports[] = {
        { "audio_in_1", { "AudioPort", "InputPort" }, nullptr },
        { "audio_in_2", { "AudioPort", "InputPort" }, nullptr },
        { "audio_out_1", { "AudioPort", "OutputPort" }, nullptr },
        { "audio_out_2", { "AudioPort", "OutputPort" }, nullptr },
        { "in", { "AtomPort", "InputPort" }, nullptr },
        { "out", { "AtomPort", "OutputPort" }, nullptr },
        { "latency", { "ControlPort", "OutputPort" }, "reportsLatency" },
        { "freeWheeling", { "ControlPort", "InputPort" }, "toggled" },
        { "enabled", { "ControlPort", "InputPort" }, "toggled" },
    };
    ASSERT_EQ (d.ports.size(), std::size (ports));
    for (size_t i = 0; i < std::size (ports); ++i)
    {
        SCOPED_TRACE (ports[i].symbol);
        auto classes = d.ports[i].classes;
        classes.sort (false);
        EXPECT_EQ (d.ports[i].index, (int) i);
        EXPECT_EQ (d.ports[i].symbol, ports[i].symbol);
        EXPECT_EQ (classes, ports[i].classes);
        if (ports[i].property != nullptr)
        {
            EXPECT_TRUE (d.ports[i].properties.contains (ports[i].property))
                << d.ports[i].properties.joinIntoString (" ");
        }
    }
    // Index 6 is the "latency" row above.
    EXPECT_EQ (d.latencyPort, 6);
}

// Each parameter as the Turtle declares it, in the unit the processor uses.
TEST (Lv2Bundle, TurtleDeclaresTheProcessorsParameters)
{
    zor::host::Lv2Description d;
    ASSERT_TRUE (zor::host::readLv2Bundle (lv2Bundle, d).wasOk());
    VeskaProcessor processor;
    const auto expected = processorParameters (processor);
    ASSERT_EQ (d.parameters.size(), expected.size());
    for (auto* param : expected)
    {
        SCOPED_TRACE (param->paramID);
        // Each parameter's URI is the plug-in URI, a colon, then the paramID.
        const auto found = std::find_if (d.parameters.begin(), d.parameters.end(),
                                         [&] (const auto& p) { return p.uri == lv2Uri + ":" + param->paramID; });
        ASSERT_NE (found, d.parameters.end());
        const auto& range = param->getNormalisableRange();
        EXPECT_EQ (found->label, param->getName (64));
        EXPECT_FLOAT_EQ (found->minimum, range.start);
        EXPECT_FLOAT_EQ (found->maximum, range.end);
        // The default is compared in plain units, converted from the processor's normalised
        // default.
        EXPECT_FLOAT_EQ (found->defaultValue, param->convertFrom0to1 (param->getDefaultValue()));
        EXPECT_EQ (found->toggled, param->isBoolean());
        // Only discrete parameters must carry scale points, and these must equal the processor's
        // value strings.
        EXPECT_EQ (found->scalePoints, param->isDiscrete() ? param->getAllValueStrings() : juce::StringArray());
    }
}

// A JUCE-based host names a parameter by its URI after "des:" (written out here so
// that a change of scheme shows) and lists them by that name.
juce::AudioProcessorParameter* hostedParameter (juce::AudioPluginInstance& plugin, const juce::String& paramID)
{
    for (auto* p : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
            hosted != nullptr && hosted->getParameterID() == "des:" + lv2Uri + ":" + paramID)
            return p;
    return nullptr;
}

TEST (Lv2Bundle, ParametersAsTheHostSeesThem)
{
    auto plugin = loadLv2();
    ASSERT_NE (plugin, nullptr);
    VeskaProcessor processor;
    const auto expected = processorParameters (processor);

    // JUCE's hosting adds a bypass of its own, made of the LV2 "enabled" port.
    auto* hostBypass = dynamic_cast<juce::HostedAudioProcessorParameter*> (plugin->getBypassParameter());
    ASSERT_NE (hostBypass, nullptr);
    // The bypass comes from the port's symbol, not from a parameter URI.
    EXPECT_EQ (hostBypass->getParameterID(), "sym:enabled");
    EXPECT_TRUE (hostBypass->isBoolean());
    ASSERT_EQ (pluginParameters (*plugin).size(), (int) expected.size());

    for (const auto* local : expected)
    {
        SCOPED_TRACE (local->paramID);
        auto* param = hostedParameter (*plugin, local->paramID);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->getName (64), local->getName (64));
        EXPECT_NEAR (param->getDefaultValue(), local->getDefaultValue(), 1e-6);
        EXPECT_EQ (param->isDiscrete(), local->isDiscrete());
        EXPECT_EQ (param->isBoolean(), local->isBoolean());
        if (local->isDiscrete())
        {
            EXPECT_EQ (param->getNumSteps(), local->getNumSteps());
            for (int step = 0; step < local->getNumSteps(); ++step)
            {
                // Steps are spread evenly over 0 to 1: four steps give 0, 1/3, 2/3 and 1, and each
                // must produce the same text in both.
                const auto value = static_cast<float> (step) / static_cast<float> (local->getNumSteps() - 1);
                EXPECT_EQ (param->getText (value, 64), local->getText (value, 64)) << value;
            }
        }
    }
}

TEST (Lv2Bundle, LatencyAfterTheFirstBlockAtEachRate)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        zor::host::Lv2Description d;
        ASSERT_TRUE (zor::host::describeLv2Bundle (lv2Bundle.getFullPathName(), rate, 256, d).wasOk());
        VeskaProcessor local;
        local.prepareToPlay (rate, 256);
        EXPECT_GT (local.getLatencySamples(), 0);
        EXPECT_EQ (d.latencySamples, local.getLatencySamples());
        EXPECT_EQ (d.inputChannels, 2);
        EXPECT_EQ (d.outputChannels, 2);
        EXPECT_EQ (d.programs, juce::StringArray ({ "Master" }));
        // In the host's order; continuous ones as JUCE's LV2 hosting writes a plain number.
        ASSERT_EQ (d.parameters.size(), 6u);
        ASSERT_EQ (d.defaultTexts.size(), 6);
        for (auto* p : processorParameters (local))
        {
            const auto at =
                std::find_if (d.parameters.begin(), d.parameters.end(),
                              [&] (const auto& declared) { return declared.uri == lv2Uri + ":" + p->paramID; });
            ASSERT_NE (at, d.parameters.end()) << p->paramID;
            // A parameter's position in d.parameters also indexes its text in defaultTexts.
            EXPECT_EQ (d.defaultTexts[(int) (at - d.parameters.begin())],
                       p->isDiscrete() ? p->getText (p->getDefaultValue(), 64)
                                       : juce::String (p->convertFrom0to1 (p->getDefaultValue())))
                << p->paramID;
        }
    }
}

// A host saves the session's state, then a new instance (the session reopened)
// takes it back: parameters and learned values survive, as the host sees them too.
TEST (Lv2Bundle, SessionStateBringsBackTheLearnedValues)
{
    VeskaProcessor original;
    setParam (original, "target", 3);
    setParam (original, "intensity", 62.5f);
    setParam (original, "ceiling", -0.3f);
    setParam (original, "limiter", 1);
    setLearned (original, -4.75f, 6.5f);
    juce::MemoryBlock chunk;
    original.getStateInformation (chunk);

    auto first = loadLv2();
    ASSERT_NE (first, nullptr);
    const auto fresh = zor::host::getLv2State (*first);
    // The fresh instance's state must already hold a processor chunk under the URI.
    ASSERT_GT (processorChunkIn (fresh, lv2Uri).getSize(), 0u) << fresh.toString();
    const auto edited = withProcessorChunk (fresh, lv2Uri, chunk);
    zor::host::setLv2State (*first, edited);
    const auto saved = zor::host::getLv2State (*first);

    // A second instance stands for the reopened session. Its chunk is read back and loaded into a
    // third local processor for comparison.
    auto reopened = loadLv2();
    ASSERT_NE (reopened, nullptr);
    zor::host::setLv2State (*reopened, saved);
    const auto restoredChunk = processorChunkIn (zor::host::getLv2State (*reopened), lv2Uri);

    VeskaProcessor restored;
    restored.setStateInformation (restoredChunk.getData(), (int) restoredChunk.getSize());
    EXPECT_EQ (restored.computedGainDb.load(), -4.75f);
    EXPECT_EQ (restored.computedTiltDb.load(), 6.5f);
    for (const auto* id : { "target", "tone", "intensity", "ceiling", "bypass", "limiter" })
        EXPECT_EQ (restored.apvts.getRawParameterValue (id)->load(), original.apvts.getRawParameterValue (id)->load())
            << id;

    // The plug-in tells the host its parameters' values as it runs.
    reopened->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    juce::MidiBuffer midi;
    reopened->processBlock (block, midi);
    auto* target = hostedParameter (*reopened, "target");
    auto* intensity = hostedParameter (*reopened, "intensity");
    ASSERT_NE (target, nullptr);
    ASSERT_NE (intensity, nullptr);
    // Target 3 is the fourth choice in the list, "-7 Club". Intensity 62.5 normalises to 0.625.
    EXPECT_EQ (target->getText (target->getValue(), 64), "-7 Club") << "the host's view of the restored target";
    EXPECT_NEAR (intensity->getValue(), 0.625f, 1e-6);
}

// HOME for the hosting's look at ~/.lv2, restored on the way out.
struct ScopedHome
{
    explicit ScopedHome (const juce::File& home)
        : previous (getenv ("HOME"))
    {
        // The destructor puts the saved value back even when an ASSERT leaves the test early.
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }
    ~ScopedHome() { setenv ("HOME", previous.toRawUTF8(), 1); }
    const juce::String previous;
};

// Installed in ~/.lv2, the plug-in is found by its URI there; a host meets that
// copy first, so the built bundle of the same URI is refused, with the reason.
TEST (Lv2Bundle, FoundByUriWhereHostsLookAndAShadowedCopyRefused)
{
    const auto home = juce::File::createTempFile ("home");
    const auto installed = home.getChildFile (".lv2").getChildFile ("ZOR VESKA.lv2");
    ASSERT_TRUE (installed.getParentDirectory().createDirectory().wasOk());
    // The "installed" bundle is a symbolic link to the built one, so both carry the same URI.
    ASSERT_TRUE (lv2Bundle.createSymbolicLink (installed, true));
    {
        const ScopedHome scoped (home);
        juce::File found;
        ASSERT_TRUE (zor::host::findLv2Bundle (lv2Uri, found).wasOk());
        EXPECT_EQ (found, installed);

        zor::host::Lv2Description d;
        ASSERT_TRUE (zor::host::describeLv2Bundle (lv2Uri, 48000.0, 512, d).wasOk());
        EXPECT_EQ (d.bundle, installed);
        EXPECT_EQ (d.uri, lv2Uri);

        juce::String error;
        // Loading the built bundle by its path is refused, and the error must name the installed
        // copy that shadows it.
        EXPECT_EQ (zor::host::loadLv2Bundle (lv2Bundle.getFullPathName(), 48000.0, 512, error), nullptr);
        EXPECT_TRUE (error.contains (installed.getFullPathName())) << error;
    }
    home.deleteRecursively();
}

TEST (Lv2Bundle, RefusesWhatIsNotABundle)
{
    // Every fixture is derived from one temp name: a text file, an empty .lv2 directory, and a
    // -fake.lv2 directory.
    const auto temp = juce::File::createTempFile ("");
    const auto plainFile = temp.withFileExtension ("txt");
    ASSERT_TRUE (plainFile.replaceWithText ("not a plug-in"));
    const auto emptyBundle = temp.withFileExtension ("lv2");
    ASSERT_TRUE (emptyBundle.createDirectory().wasOk());
    // A manifest naming a library that is garbage.
    const auto fakeBundle = temp.getSiblingFile (temp.getFileNameWithoutExtension() + "-fake.lv2");
    ASSERT_TRUE (fakeBundle.createDirectory().wasOk());
    ASSERT_TRUE (fakeBundle.getChildFile ("Fake.so").replaceWithText ("garbage"));
    ASSERT_TRUE (fakeBundle.getChildFile ("manifest.ttl")
                     .replaceWithText ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                       "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                                       "<urn:zor-audio:test-fake> a lv2:Plugin ; lv2:binary <Fake.so> ;\n"
                                       "  doap:name \"Fake\" .\n"));

    // All five inputs must fail both loading and describing: a missing path, a plain file, an
    // empty bundle, a bundle whose library is garbage, and an unknown URI.
    for (const auto& path :
         { temp.getSiblingFile ("does-not-exist.lv2").getFullPathName(), plainFile.getFullPathName(),
           emptyBundle.getFullPathName(), fakeBundle.getFullPathName(), juce::String ("urn:zor-audio:no-such-plugin") })
    {
        SCOPED_TRACE (path);
        juce::String error;
        EXPECT_EQ (zor::host::loadLv2Bundle (path, 48000.0, 512, error), nullptr);
        EXPECT_TRUE (error.isNotEmpty());
        zor::host::Lv2Description d;
        EXPECT_TRUE (zor::host::describeLv2Bundle (path, 48000.0, 512, d).failed());
    }
    plainFile.deleteFile();
    emptyBundle.deleteRecursively();
    fakeBundle.deleteRecursively();
}
// veska info reads the LV2 bundle as an LV2 host does, as it reads the VST3 one.
TEST (Lv2Bundle, VeskaInfoDescribesIt)
{
    // The veska tool is run with "info" and its standard output is captured.
    const auto run = veska ({ "info", lv2Bundle.getFullPathName() }, juce::ChildProcess::wantStdOut);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // The latency doubles with the rate: 96 samples at 48 kHz and 192 at 96 kHz.
    for (const auto* expected :
         { "\"ZOR VESKA\" by \"ZOR Audio\"", "LV2: urn:zor-audio:veska", "Latency port: 6", "\"Intensity\"",
           "-14 Streaming, -12 Balanced, -9 Loud, -7 Club", "state#interface", "Presets: 1 \"Master\"",
           "stereo -> stereo  accepted", "48000 Hz: 96 samples", "96000 Hz: 192 samples" })
        EXPECT_TRUE (run.output.contains (expected)) << "missing: " << expected << "\n" << run.output;
}
} // namespace
