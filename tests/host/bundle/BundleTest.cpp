/*
 * Loads the built VST3 bundle once for the suite through the host's loader and checks what a host
 * sees. The checks cover the factory's classes, the module info, parameters, bus layouts, the
 * program list, latency and the state chunk, and whether its output matches, sample for sample,
 * the processor compiled into this test. The one shared plugin instance is prepared and released
 * inside each test, so each test sets its own rate and block size. The last test shows that the
 * loader and factory reader refuse paths that are not a working bundle.
 */
#include "PluginProcessor.h"
#include "bundle/Vst3Bundle.h"
#include "demo/DemoProgramme.h"
#include "offline/OfflineInstance.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
// The bundle's path comes from the ZOR_TEST_BUNDLE macro given at compile time.
const juce::File bundlePath { ZOR_TEST_BUNDLE };

// The VST3 client addresses a parameter by JUCE's 31-bit string hash of its ID,
// written out here so that a change of scheme shows.
uint32_t vst3ParamId (const char* id)
{
    // hash = 31 * hash + byte, wrapping in 32 bits, and then the top bit is cleared; "ab" gives 31
    // * 97 + 98 = 3105. Bytes go through uint8_t so non-ASCII characters are not sign-extended.
    uint32_t hash = 0;
    for (const auto* c = id; *c != 0; ++c)
        hash = 31u * hash + static_cast<uint8_t> (*c);
    return hash & 0x7fffffffu;
}

class Bundle : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        juce::String error;
        // Loaded at 48 kHz with blocks of 512; release() hands ownership to the static pointer,
        // which TearDownTestSuite deletes.
        plugin = zor::host::loadBundle (bundlePath, 48000.0, 512, error).release();
        ASSERT_NE (plugin, nullptr) << error;
    }

    static void TearDownTestSuite()
    {
        delete plugin;
        plugin = nullptr;
    }

    // Shared by every test in the suite, so a parameter or state one test sets is still there in
    // the next.
    static juce::AudioPluginInstance* plugin;
};

juce::AudioPluginInstance* Bundle::plugin = nullptr;

TEST_F (Bundle, FactoryListsThreeClassesInOrder)
{
    zor::host::FactoryInfo factory;
    ASSERT_TRUE (zor::host::readFactory (bundlePath, factory).wasOk());
    EXPECT_EQ (factory.vendor, "ZOR Audio");
    EXPECT_EQ (factory.url, "");
    EXPECT_EQ (factory.email, "");
    EXPECT_EQ (factory.flags, 16); // Unicode

    struct Case
    {
        const char* category;
        const char* classId;
        const char* subCategories;
    };
    // Expected in the order the factory lists them; only the compatibility class has no
    // subcategory.
    const Case cases[] = {
        { "Audio Module Class", "AB CD EF 01 91 82 FA EB 44 65 64 61 5A 76 65 31", "Fx" },
        { "Component Controller Class", "AB CD EF 01 12 34 AB CD 44 65 64 61 5A 76 65 31", "Fx" },
        { "Plugin Compatibility Class", "AB CD EF 01 C0 DE F0 0D 44 65 64 61 5A 76 65 31", "" },
    };
    ASSERT_EQ (factory.classes.size(), std::size (cases));
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        SCOPED_TRACE (cases[i].category);
        const auto& cls = factory.classes[i];
        EXPECT_EQ (cls.category, cases[i].category);
        EXPECT_EQ (cls.name, "ZOR VESKA");
        EXPECT_EQ (cls.classIdHex, cases[i].classId);
        EXPECT_EQ (cls.subCategories, cases[i].subCategories);
        EXPECT_EQ (cls.classFlags, 0u);
        EXPECT_EQ (cls.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (cls.vendor, "ZOR Audio");
        EXPECT_EQ (cls.version, "0.1.0");
        EXPECT_EQ (cls.sdkVersion, "VST 3.7.12");
    }
}

TEST_F (Bundle, ModuleInfoWrittenBesideTheLibrary)
{
    const auto json = juce::JSON::parse (bundlePath.getChildFile ("Contents/Resources/moduleinfo.json"));
    ASSERT_TRUE (json.isObject());
    EXPECT_EQ (json["Name"].toString(), "ZOR VESKA");
    EXPECT_EQ (json["Version"].toString(), "0.1.0");
    // Three classes, the same number the factory reports.
    EXPECT_EQ (json["Classes"].size(), 3);
}

TEST_F (Bundle, ParametersAsTheHostSeesThem)
{
    struct Case
    {
        uint32_t id;
        const char* name;
        float defaultValue;
        const char* defaultText;
    };
    // Cases match parameters by position. The host-side ID is the hash written as a decimal
    // string, and defaults are the normalised 0..1 values. The client's own bypass parameter comes
    // after the processor's six.
    const Case cases[] = {
        { vst3ParamId ("target"), "Target", 0.0f, "-14 Streaming" },
        { vst3ParamId ("tone"), "Tone", 0.5f, "Neutral" },
        { vst3ParamId ("intensity"), "Intensity", 1.0f, "100%" },
        { vst3ParamId ("ceiling"), "Ceiling", 2.0f / 3.0f, "-1.0 dBTP" },
        { vst3ParamId ("bypass"), "Bypass", 0.0f, "Off" },
        { vst3ParamId ("limiter"), "Limiter", 0.0f, "Classic" },
        { 0x62797073u /* 'byps' */, "Bypass", 0.0f, "Off" },
    };

    const auto& params = plugin->getParameters();
    ASSERT_EQ (params.size(), (int) std::size (cases));
    for (int i = 0; i < params.size(); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.name);
        // Only the hosted parameter type exposes the ID the host addresses it by.
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (params[i]);
        ASSERT_NE (hosted, nullptr);
        EXPECT_EQ (hosted->getParameterID(), juce::String (c.id));
        EXPECT_EQ (params[i]->getName (64), c.name);
        EXPECT_NEAR (params[i]->getDefaultValue(), c.defaultValue, 1e-6);
        EXPECT_EQ (params[i]->getText (params[i]->getDefaultValue(), 64), c.defaultText);
    }
}

TEST_F (Bundle, LayoutsThroughTheClient)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out;
        bool accepted;
    };
    // Only matching mono or stereo on both sides is accepted.
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (plugin->checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

// JUCE's hosting reads programs only through a program-change parameter, which a
// single program does not get, so the list is read from the controller directly.
TEST_F (Bundle, OneProgramListWithTheSingleProgram)
{
    zor::host::FactoryInfo factory;
    ASSERT_TRUE (zor::host::readFactory (bundlePath, factory).wasOk());
    ASSERT_EQ (factory.programLists.size(), 1u);
    EXPECT_EQ (factory.programLists[0].name, "Factory Presets");
    EXPECT_EQ (factory.programLists[0].programs, juce::StringArray ({ "Master" }));
}

TEST_F (Bundle, LatencyAndAudioMatchTheProcessorInProcess)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        // A fresh in-process processor per rate, prepared exactly like the shared plugin, so both
        // start from the same state.
        SCOPED_TRACE (rate);
        VeskaProcessor local;
        local.setRateAndBufferSizeDetails (rate, 512);
        local.prepareToPlay (rate, 512);
        plugin->setRateAndBufferSizeDetails (rate, 512);
        plugin->prepareToPlay (rate, 512);
        EXPECT_EQ (plugin->getLatencySamples(), local.getLatencySamples());

        // Seeded so the run is repeatable; each block's input is copied into both buffers before
        // processing.
        std::mt19937 rng (42);
        std::uniform_real_distribution<float> dist (-0.9f, 0.9f);
        for (int block = 0; block < 8; ++block)
        {
            juce::AudioBuffer<float> hosted (2, 512), inProcess (2, 512);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    hosted.setSample (ch, i, dist (rng));
            inProcess.makeCopyOf (hosted);

            juce::MidiBuffer midi;
            plugin->processBlock (hosted, midi);
            local.processBlock (inProcess, midi);
            // Exact float equality: the bundle must give the very same samples, not just close
            // ones.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    ASSERT_EQ (hosted.getSample (ch, i), inProcess.getSample (ch, i))
                        << "block " << block << " ch " << ch << " sample " << i;
        }
        // Released so the next rate's prepareToPlay starts from scratch.
        plugin->releaseResources();
    }
}

TEST_F (Bundle, ImpulseComesOutAfterTheReportedLatency)
{
    struct Case
    {
        double rate;
        int latency;
    };
    // 96 samples at 48 kHz and 192 at 96 kHz are both 2 ms; 88 is 88.2, the 2 ms figure at 44.1
    // kHz, cut to a whole sample.
    const Case cases[] = { { 44100.0, 88 }, { 48000.0, 96 }, { 96000.0, 192 } };
    for (const auto& c : cases)
    {
        plugin->setRateAndBufferSizeDetails (c.rate, 256);
        plugin->prepareToPlay (c.rate, 256);
        EXPECT_EQ (plugin->getLatencySamples(), c.latency) << c.rate;

        juce::AudioBuffer<float> block (2, 256);
        block.clear();
        // Different amplitudes per channel, so a swap or mix of channels would show as well as a
        // wrong delay.
        block.setSample (0, 0, 0.5f);
        block.setSample (1, 0, -0.25f);
        juce::MidiBuffer midi;
        plugin->processBlock (block, midi);
        for (int i = 0; i < 256; ++i)
        {
            // At these default settings the impulse must come out unchanged in size, exactly at
            // the reported latency, with silence everywhere else in the block.
            EXPECT_EQ (block.getSample (0, i), i == c.latency ? 0.5f : 0.0f) << c.rate << " Hz, sample " << i;
            EXPECT_EQ (block.getSample (1, i), i == c.latency ? -0.25f : 0.0f) << c.rate << " Hz, sample " << i;
        }
        plugin->releaseResources();
    }
}

// A host's project chunk holds the processor's state followed by the client
// layer's own trailer; both directions must carry every value across.
TEST_F (Bundle, StateChunkTravelsBetweenBundleAndProcessor)
{
    VeskaProcessor original;
    // Values away from their defaults, so that a value falling back to its default on the way
    // would show.
    zor::test::setParam (original, "target", 3);
    zor::test::setParam (original, "intensity", 62.5f);
    zor::test::setParam (original, "ceiling", -0.3f);
    zor::test::setParam (original, "limiter", 1);
    original.computedGainDb = -4.75f;
    original.computedTiltDb = 6.5f;
    juce::MemoryBlock inProcess;
    original.getStateInformation (inProcess);

    // Pushes the processor's bytes into the bundle, then reads the host-facing chunk back.
    ASSERT_TRUE (zor::host::setComponentState (*plugin, inProcess));
    juce::MemoryBlock chunk;
    ASSERT_TRUE (zor::host::getComponentState (*plugin, chunk));
    ASSERT_GT (chunk.getSize(), inProcess.getSize());
    // The chunk is longer than what went in, and its first bytes must equal the processor's state.
    EXPECT_EQ (juce::MemoryBlock (chunk.getData(), inProcess.getSize()), inProcess)
        << "the processor's bytes come first, unchanged";
    const juce::String trailer ("JUCEPrivateData");
    const auto* begin = static_cast<const char*> (chunk.getData());
    EXPECT_NE (
        std::search (begin, begin + chunk.getSize(), trailer.toRawUTF8(), trailer.toRawUTF8() + trailer.length()),
        begin + chunk.getSize())
        << "the client layer's trailer follows";

    VeskaProcessor restored;
    // The whole chunk, trailer included, goes back into a processor, which must recover every
    // parameter and the learned gain and tilt.
    restored.setStateInformation (chunk.getData(), (int) chunk.getSize());
    for (const auto* id : { "target", "tone", "intensity", "ceiling", "bypass", "limiter" })
        EXPECT_EQ (restored.apvts.getRawParameterValue (id)->load(), original.apvts.getRawParameterValue (id)->load())
            << id;
    EXPECT_EQ (restored.computedGainDb.load(), -4.75f);
    EXPECT_EQ (restored.computedTiltDb.load(), 6.5f);
}

// The stream a render feeds the processor: silence for the gain ramp, the
// programme, and silence to flush the look-ahead.
juce::AudioBuffer<float> renderStream (const juce::AudioBuffer<float>& programme, int head, int tail)
{
    // Frames = head + programme + tail; with a head of 100 and a tail of 96, a one-second
    // programme at 48 kHz gives 100 + 48000 + 96 = 48196.
    juce::AudioBuffer<float> stream (programme.getNumChannels(), head + programme.getNumSamples() + tail);
    stream.clear();
    for (int ch = 0; ch < programme.getNumChannels(); ++ch)
        stream.copyFrom (ch, head, programme, ch, 0, programme.getNumSamples());
    return stream;
}

// Index of the first sample that differs, or -1.
int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int offsetInB, int& channel)
{
    // Frames outer, channels inner, so channel names the first differing channel at the earliest
    // frame. b must hold at least a's length plus offsetInB frames.
    for (int i = 0; i < a.getNumSamples(); ++i)
        for (channel = 0; channel < a.getNumChannels(); ++channel)
            if (a.getSample (channel, i) != b.getSample (channel, i + offsetInB))
                return i;
    return -1;
}

TEST_F (Bundle, BuiltBundleRendersTheSameSamplesAsTheProcessorInProcess)
{
    struct Case
    {
        double rate;
        int block;
        int targetIndex;
    };
    // The 44.1 kHz case uses blocks of 300, not a power of two.
    for (const auto& c : { Case { 48000.0, 512, 2 }, Case { 44100.0, 300, 3 } })
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, blocks of " + juce::String (c.block));
        const auto programme = zor::host::synthesiseDemo (3.0, c.rate);
        zor::host::RenderSettings settings;
        settings.blockSize = c.block;
        settings.targetIndex = c.targetIndex;
        auto learner = zor::host::OfflineInstance::linkedIn (2, c.rate, c.block);
        learner->apply (settings);
        const auto learned = learner->learn (programme, 0);
        // The learned state must move the gain by more than 1 dB; otherwise matching outputs would
        // prove nothing.
        ASSERT_GT (std::abs (learned.gainDb), 1.0f) << "a learn that changes nothing would prove nothing";

        // As the render makes its processor: the state, the settings, bypass off.
        const auto renderInstance = [&]
        {
            auto instance = zor::host::OfflineInstance::linkedIn (2, c.rate, c.block);
            if (instance != nullptr)
            {
                instance->restoreState (learned.state);
                instance->apply (settings);
            }
            return instance;
        };
        auto local = renderInstance();
        ASSERT_NE (local, nullptr);
        EXPECT_FALSE (local->switchBypassOff());
        // The stream gets the pre-roll in front and one latency's worth of silence behind, so the
        // look-ahead is flushed out.
        const auto head = local->preRollFrames();
        const auto latency = local->processor().getLatencySamples();
        auto inProcess = renderStream (programme, head, latency);
        local->process (inProcess);

        juce::String error;
        auto bundle = zor::host::OfflineInstance::fromBundle (juce::File (ZOR_TEST_BUNDLE), 2, c.rate, c.block, error);
        ASSERT_NE (bundle, nullptr) << error;
        // The bundle gets only the learned state, not apply (settings), yet must render the same
        // samples as the in-process instance that got both.
        ASSERT_TRUE (bundle->restoreState (learned.state));
        ASSERT_EQ (bundle->processor().getLatencySamples(), latency);
        auto hosted = renderStream (programme, head, latency);
        bundle->process (hosted);

        int channel = 0;
        auto at = firstDifference (hosted, inProcess, 0, channel);
        // std::max keeps the index valid when no difference was found and at is -1.
        EXPECT_EQ (at, -1) << "channel " << channel << ": bundle " << hosted.getSample (channel, std::max (at, 0))
                           << ", in process " << inProcess.getSample (channel, std::max (at, 0));

        // The render itself is that stream with the pre-roll and the latency cut off.
        auto rendered = programme;
        auto fresh = renderInstance();
        fresh->switchBypassOff();
        fresh->render (rendered);
        // The render's frame 0 lines up with frame head + latency of the in-process stream.
        at = firstDifference (rendered, inProcess, head + latency, channel);
        EXPECT_EQ (at, -1) << "channel " << channel << " differs at frame " << at;
        // The render must differ from its input, or the sameness above would be empty.
        EXPECT_NE (firstDifference (rendered, programme, 0, channel), -1) << "the render changed nothing";
    }
}

TEST_F (Bundle, RefusesWhatIsNotABundle)
{
    const auto temp = juce::File::createTempFile ("");
    const auto plainFile = temp.withFileExtension ("txt");
    ASSERT_TRUE (plainFile.replaceWithText ("not a plug-in"));
    const auto emptyBundle = temp.withFileExtension ("vst3");
    ASSERT_TRUE (emptyBundle.createDirectory().wasOk());
    const auto fakeBundle = temp.getSiblingFile ("Fake.vst3");
    const auto fakeLib = fakeBundle.getChildFile ("Contents/x86_64-linux/Fake.so");
    ASSERT_TRUE (fakeLib.create().wasOk());
    ASSERT_TRUE (fakeLib.replaceWithText ("garbage"));

    // A missing path, a plain file, an empty .vst3 folder and a bundle holding a junk library must
    // each be refused both by loadBundle, with a message, and by readFactory.
    for (const auto& path : { temp.getSiblingFile ("does-not-exist.vst3"), plainFile, emptyBundle, fakeBundle })
    {
        juce::String error;
        EXPECT_EQ (zor::host::loadBundle (path, 48000.0, 512, error), nullptr) << path.getFullPathName();
        EXPECT_TRUE (error.isNotEmpty()) << path.getFullPathName();
        zor::host::FactoryInfo info;
        EXPECT_TRUE (zor::host::readFactory (path, info).failed()) << path.getFullPathName();
    }
    // Removes what the test made; the missing path was never created.
    plainFile.deleteFile();
    emptyBundle.deleteRecursively();
    fakeBundle.deleteRecursively();
}
} // namespace
