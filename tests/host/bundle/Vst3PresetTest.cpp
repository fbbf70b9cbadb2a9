/*
 * Checks that the VST3 preset written by the render command holds the state the render ended on,
 * and that a preset name lands in the user's VST3 preset folder. The first test renders through
 * veskaJson, reads the preset with readVst3Preset, and matches its class ID against the bundle's
 * factory. It then loads the chunk into the built bundle through OfflineInstance and compares the
 * saved chunk, the parameters and the rendered audio with the report and OUT. The second runs the
 * command with HOME pointed at a temporary folder and looks for the file under it.
 */
#include "bundle/Vst3Preset.h"
#include "bundle/Vst3Bundle.h"
#include "offline/OfflineInstance.h"
#include "render/Reference.h"
#include "support/Programmes.h"
#include "support/RenderSupport.h"

#include "Product.h"

#include <cstdlib>

namespace
{
using namespace zor::test;

// Rate and block size shared by the renders and the bundle instance.
constexpr double fs = 48000.0;
constexpr int blockSize = 512;

// Renders IN with the options and a preset, and has the built bundle play that preset.
void checkPresetRendersOut (const TempDir& tmp, const juce::AudioBuffer<float>& programme,
                            const juce::StringArray& options, int limiter);

// The state the render ends on, as a preset file, is what a DAW gets: the built
// bundle takes its component chunk, reports the same values, saves the very same
// chunk again, and renders OUT sample for sample, in the limiter mode the passes
// ran in; a master toward a reference too, whose learned gain carries a
// loudness none of the "target" choices has, and whose tilt is REF's.
TEST (Vst3Preset, TheBuiltBundleLoadsTheFinalStateAndRendersOut)
{
    // The command-line options of one render, and the limiter mode index its preset must hold.
    struct Case
    {
        juce::StringArray options;
        int limiter;
    };
    TempDir tmp;
    // A dense programme of 4 s at -14 LUFS; every case renders this same IN.
    const auto programme = zor::test::programme (Character::dense, 4.0, fs, -14.0);
    ASSERT_TRUE (writeAudio (tmp / "in.wav", programme, fs, 32)); // float: OUT keeps every bit
    // REF is brighter and louder than IN, and 24-bit, since only its loudness and balance are
    // read.
    ASSERT_TRUE (writeAudio (tmp / "ref.wav", zor::test::programme (Character::bright, 3.0, fs, -10.5), fs, 24));
    // Two target renders that differ only in limiter mode, and a reference render with no
    // --limiter, whose preset must still hold true-peak.
    const Case cases[] = {
        { { "--target", "-9" }, zor::product::truePeakLimiter },
        { { "--target", "-9", "--limiter", "classic" }, zor::product::classicLimiter },
        { { "--reference", (tmp / "ref.wav").getFullPathName() }, zor::product::truePeakLimiter },
    };
    for (const auto& c : cases)
    {
        // Each case's options label its failures.
        SCOPED_TRACE (c.options.joinIntoString (" "));
        checkPresetRendersOut (tmp, programme, c.options, c.limiter);
    }
}

void checkPresetRendersOut (const TempDir& tmp, const juce::AudioBuffer<float>& programme,
                            const juce::StringArray& options, int limiter)
{
    // --force lets each case overwrite the out.wav the case before it left; the preset path is the
    // same each time.
    juce::StringArray args { "render",
                             (tmp / "in.wav").getFullPathName(),
                             (tmp / "out.wav").getFullPathName(),
                             "--force",
                             "--preset-out",
                             (tmp / "final.vstpreset").getFullPathName() };
    args.addArray (options);
    int exitCode = -1;
    const auto report = veskaJson (args, exitCode);
    ASSERT_EQ (exitCode, 0);
    const auto master = report["master"];
    // Adds the estimate's passes to the whole-file passes from the report's master section.
    ASSERT_GT (static_cast<int> (master["estimatedPasses"]) + static_cast<int> (master["passes"]), 1)
        << "a final state that is the learned one would prove little";
    // The passes must have moved the gain off the learned value, so a preset holding the learned
    // gain fails the comparison below.
    ASSERT_NE (static_cast<double> (master["finalGainDb"]), static_cast<double> (master["learnedGainDb"]));

    juce::MemoryBlock file;
    ASSERT_TRUE ((tmp / "final.vstpreset").loadFileAsData (file));
    // A file of 48 bytes or fewer is rejected before any parsing.
    ASSERT_GT (file.getSize(), 48u);
    EXPECT_EQ (juce::String (static_cast<const char*> (file.getData()), 4), "VST3");
    juce::String classId;
    juce::MemoryBlock chunk;
    // Splits the file into the class ID it names and the component chunk the bundle restores.
    ASSERT_TRUE (zor::host::readVst3Preset (file, classId, chunk).wasOk());

    zor::host::FactoryInfo factory;
    ASSERT_TRUE (zor::host::readFactory (juce::File (ZOR_TEST_BUNDLE), factory).wasOk());
    // The factory's ID may contain spaces, so they are removed before it is compared; the first
    // class is taken as the audio component.
    EXPECT_EQ (classId, factory.classes.at (0).classIdHex.removeCharacters (" ")) << "the audio component's class";

    juce::String error;
    auto bundle = zor::host::OfflineInstance::fromBundle (juce::File (ZOR_TEST_BUNDLE), 2, fs, blockSize, error);
    ASSERT_NE (bundle, nullptr) << error;
    // The chunk is restored and saved straight back; the bytes must come out identical, not merely
    // equivalent.
    ASSERT_TRUE (bundle->restoreState (chunk));
    juce::MemoryBlock saved;
    ASSERT_TRUE (bundle->saveState (saved));
    EXPECT_TRUE (saved == chunk) << "the bundle saves " << saved.getSize() << " bytes, the preset holds "
                                 << chunk.getSize();

    // The chunk is a binary ValueTree, so its properties and parameter children can be read
    // directly.
    const auto tree = juce::ValueTree::readFromData (chunk.getData(), chunk.getSize());
    // Both sides are narrowed to float before comparing, so they need agree only to float
    // precision.
    EXPECT_EQ (static_cast<float> (static_cast<double> (tree["computedGainDb"])),
               static_cast<float> (static_cast<double> (master["finalGainDb"])));
    EXPECT_EQ (static_cast<float> (static_cast<double> (tree["computedTiltDb"])),
               static_cast<float> (static_cast<double> (report["learn"]["tiltDb"])));
    // Parameters are child trees found by their "id" property, each holding its "value".
    const auto ceiling = tree.getChildWithProperty ("id", "ceiling");
    ASSERT_TRUE (ceiling.isValid());
    EXPECT_EQ (static_cast<float> (static_cast<double> (ceiling["value"])),
               static_cast<float> (static_cast<double> (master["finalCeilingDbtp"])));
    // Only the reference case has an object here; the target cases skip these checks.
    if (const auto reference = report["reference"]; reference.isObject())
    {
        // The choice nearest REF's loudness, while the gain goes the rest of the way.
        const auto target = tree.getChildWithProperty ("id", "target");
        ASSERT_TRUE (target.isValid());
        // The target choice saved is the one nearestTarget picks for REF's loudness, while the
        // learned gain carries the rest of the way.
        EXPECT_EQ (static_cast<int> (static_cast<double> (target["value"])),
                   zor::host::nearestTarget (static_cast<double> (reference["integratedLufs"])));
        EXPECT_NE (static_cast<double> (reference["tiltDb"]), 0.0);
    }
    // The mode stored as a parameter must equal the case's index, and the report must name it by
    // that mode's word.
    const auto mode = tree.getChildWithProperty ("id", "limiter");
    ASSERT_TRUE (mode.isValid());
    EXPECT_EQ (static_cast<int> (static_cast<double> (mode["value"])), limiter);
    EXPECT_EQ (report["settings"]["limiter"].toString(),
               zor::product::limiterModes[static_cast<size_t> (limiter)].word);

    // The bundle's pre-roll and latency, used to place the programme in one stream.
    const auto head = bundle->preRollFrames();
    const auto latency = bundle->processor().getLatencySamples();
    // Room for head frames of silence before the programme and latency frames after it, so the
    // programme's output ends inside the stream.
    juce::AudioBuffer<float> stream (2, head + programme.getNumSamples() + latency);
    stream.clear();
    for (int ch = 0; ch < 2; ++ch)
        stream.copyFrom (ch, head, programme, ch, 0, programme.getNumSamples());
    // The whole stream goes through in one call.
    bundle->process (stream);

    const auto out = readAudio (tmp / "out.wav");
    ASSERT_EQ (out.samples.getNumSamples(), programme.getNumSamples());
    int differing = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < programme.getNumSamples(); ++i)
            differing += out.samples.getSample (ch, i) != stream.getSample (ch, head + latency + i) ? 1 : 0;
    EXPECT_EQ (differing, 0) << "samples of OUT the bundle renders otherwise";
}

// A preset name becomes a file in the folder VST3 hosts look in, and nothing else.
TEST (Vst3Preset, ANameGoesWhereHostsLook)
{
    // HOME is saved so it can be put back right after the command.
    TempDir tmp;
    const auto home = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    ::setenv ("HOME", tmp.dir.getFullPathName().toRawUTF8(), 1);
    ASSERT_TRUE (writeAudio (tmp / "in.wav", programme (Character::sustained, 2.0, fs, -20.0), fs, 24));
    // --single-learn gives one learn and one render; the preset name has a space to check it is
    // kept as given.
    const auto run = veska ({ "render", (tmp / "in.wav").getFullPathName(), (tmp / "out.wav").getFullPathName(),
                              "--single-learn", "--preset-name", "Album master" });
    ::setenv ("HOME", home.toRawUTF8(), 1);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    // The preset folder, built from HOME, the vendor and the product name.
    const auto preset = tmp / ".vst3/presets/ZOR Audio/ZOR VESKA/Album master.vstpreset";
    juce::MemoryBlock file;
    ASSERT_TRUE (preset.loadFileAsData (file)) << preset.getFullPathName();
    juce::String classId;
    juce::MemoryBlock chunk;
    EXPECT_TRUE (zor::host::readVst3Preset (file, classId, chunk).wasOk());
    // The command's output must name the file it wrote.
    EXPECT_TRUE (run.output.contains (preset.getFullPathName())) << run.output;
}
} // namespace
