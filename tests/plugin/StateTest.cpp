/*
 * Tests how VeskaProcessor saves and restores state through the fixture's saveState, restore and
 * treeBytes. A state is a serialised value tree of type PARAMETERS: its PARAM children hold
 * parameter values, and its root holds computedGainDb, computedTiltDb and, optionally,
 * askedCeilingDb. Snapshot captures the six raw parameter values and both learned values, so a
 * restore can be compared with what was there before. customise moves every one of them off its
 * default. The tests cover round trips, states without the limiter child, clamping of learned
 * values, a restore during analysis, damaged or oversized input, values that are not finite, the
 * reasons SavedState::parse gives, and the asked ceiling.
 */
#include "SavedState.h"
#include "StateValidation.h"
#include "offline/OfflineInstance.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace
{
using namespace zor::test;

// Everything a restore may change, for before/after comparisons.
struct Snapshot
{
    // Raw denormalised parameter values as the audio thread reads them, plus the learned gain and
    // tilt.
    float target, tone, intensity, ceiling, bypass, limiter, gainDb, tiltDb;

    explicit Snapshot (VeskaProcessor& p)
        : target (p.apvts.getRawParameterValue ("target")->load())
        , tone (p.apvts.getRawParameterValue ("tone")->load())
        , intensity (p.apvts.getRawParameterValue ("intensity")->load())
        , ceiling (p.apvts.getRawParameterValue ("ceiling")->load())
        , bypass (p.apvts.getRawParameterValue ("bypass")->load())
        , limiter (p.apvts.getRawParameterValue ("limiter")->load())
        , gainDb (p.computedGainDb.load())
        , tiltDb (p.computedTiltDb.load())
    {
    }

    // Exact float comparison, so a restore must reproduce values bit for bit; a NaN in any field
    // makes the two snapshots unequal, which counts as a change.
    bool operator== (const Snapshot& o) const
    {
        return target == o.target && tone == o.tone && intensity == o.intensity && ceiling == o.ceiling
            && bypass == o.bypass && limiter == o.limiter && gainDb == o.gainDb && tiltDb == o.tiltDb;
    }
};

// Lets gtest print a Snapshot in its failure messages.
std::ostream& operator<< (std::ostream& os, const Snapshot& s)
{
    return os << "target " << s.target << " tone " << s.tone << " intensity " << s.intensity << " ceiling " << s.ceiling
              << " bypass " << s.bypass << " limiter " << s.limiter << " gain " << s.gainDb << " tilt " << s.tiltDb;
}

// An instance with every parameter off its default and learned values set.
void customise (VeskaProcessor& p, float gainDb = 7.25f, float tiltDb = -2.5f)
{
    setParam (p, "target", 2);
    setParam (p, "tone", 0);
    setParam (p, "intensity", 37.3f);
    setParam (p, "ceiling", -2.4f);
    setParam (p, "bypass", 1);
    setParam (p, "limiter", 1);
    auto tree = p.apvts.copyState();
    tree.setProperty ("computedGainDb", gainDb, nullptr);
    tree.setProperty ("computedTiltDb", tiltDb, nullptr);
    // Learned values reach the processor only through a restore of a tree that carries them, not
    // by writing fields directly.
    restore (p, treeBytes (tree));
}

TEST (State, RoundTripsParametersAndLearnedValues)
{
    VeskaProcessor original;
    customise (original);
    const Snapshot saved (original);
    // These guards confirm customise took effect; without them a round trip of plain defaults
    // would pass without testing anything.
    ASSERT_EQ (saved.gainDb, 7.25f);
    ASSERT_EQ (saved.intensity, 37.3f);

    VeskaProcessor restored;
    restore (restored, saveState (original));
    EXPECT_EQ (Snapshot (restored), saved);
    EXPECT_FALSE (restored.analysing.load()) << "a restore never starts an analysis";
}

TEST (State, FreshInstanceSavesDefaultsAndAFlatResult)
{
    VeskaProcessor fresh, target;
    customise (target);
    // Restoring a fresh instance's state must undo every change customise made, bypass and learned
    // values included.
    restore (target, saveState (fresh));
    EXPECT_EQ (Snapshot (target), Snapshot (fresh));

    const auto tree = juce::ValueTree::readFromData (saveState (fresh).getData(), saveState (fresh).getSize());
    EXPECT_EQ (tree.getType().toString(), "PARAMETERS");
    // The learned gain is stored as a double property even when it is 0.
    EXPECT_TRUE (tree.getProperty ("computedGainDb").isDouble());
    EXPECT_EQ ((double) tree.getProperty ("computedTiltDb"), 0.0);
}

// Projects saved before the limiter had a mode hold no "limiter": they must
// sound as they did, whatever mode the instance was in before the restore.
TEST (State, AStateFromBeforeTheLimiterModeLoadsAsClassic)
{
    VeskaProcessor maker;
    setParam (maker, "ceiling", -1.5f);
    setLearned (maker, 9.0f, 2.0f);
    auto tree = maker.apvts.copyState();
    tree.setProperty ("computedGainDb", 9.0, nullptr);
    tree.setProperty ("computedTiltDb", 2.0, nullptr);
    // With the limiter child removed, five of the six PARAM children remain.
    tree.removeChild (tree.getChildWithProperty ("id", "limiter"), nullptr);
    ASSERT_EQ (tree.getNumChildren(), 5);
    const auto old = treeBytes (tree);

    const auto programme = tones (2, 48000, 48000.0, { { 60.0, 0.5f }, { 7000.0, 0.3f } }, 0.2f);
    // Prepares, then restores, then processes whole blocks; 48000 / 512 gives 93 blocks, so both
    // outputs end in the same 384 cleared samples.
    const auto render = [&] (VeskaProcessor& p)
    {
        p.prepareToPlay (48000.0, 512);
        restore (p, old);
        juce::AudioBuffer<float> out (2, programme.getNumSamples());
        out.clear();
        juce::MidiBuffer midi;
        for (int start = 0; start + 512 <= programme.getNumSamples(); start += 512)
        {
            juce::AudioBuffer<float> block (2, 512);
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, programme, ch, start, 512);
            p.processBlock (block, midi);
            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, start, block, ch, 0, 512);
        }
        return out;
    };

    VeskaProcessor fresh, switched;
    // switched starts in limiter mode 1 and fresh in mode 0, so a restore that kept the earlier
    // mode would make the outputs differ.
    setParam (switched, "limiter", 1);
    const auto a = render (fresh), b = render (switched);
    // The missing child puts the limiter back to 0 rather than leaving it at 1.
    EXPECT_EQ (switched.apvts.getRawParameterValue ("limiter")->load(), 0.0f);
    EXPECT_EQ (Snapshot (switched), Snapshot (fresh));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << "channel " << ch << ", sample " << i;
}

TEST (State, SavingTwiceGivesIdenticalBytes)
{
    VeskaProcessor p;
    customise (p);
    EXPECT_EQ (saveState (p), saveState (p));
}

// A learn never settles beyond its limits (18 dB of gain, 8 dB of tilt either
// way), so a value beyond them is held at the limit: a host and the command line
// play such a state alike.
TEST (State, LearnedValuesAsStoredWithinALearnsLimits)
{
    struct Case
    {
        const char* name;
        juce::var gain, tilt; // void: the property is left out
        float expectedGain, expectedTilt;
    };
    // Out-of-range values clamp to ±18 for gain and ±8 for tilt: 24 becomes 18, -1e6 becomes -18,
    // and 1e200, beyond float range, becomes 18 rather than infinity. Missing values become 0, and
    // text is parsed as a number.
    const Case cases[] = {
        { "outside the analysis range", 24.0, -12.0, 18.0f, -8.0f },
        { "at the limits", -18.0, 8.0, -18.0f, 8.0f },
        { "just inside", 17.75, -7.5, 17.75f, -7.5f },
        { "gain of +100 dB, tilt of 100 dB", 100.0, 100.0, 18.0f, 8.0f },
        { "gain of -1e6 dB", -1.0e6, 0.0, -18.0f, 0.0f },
        { "beyond the float range", 1.0e200, -1.0e200, 18.0f, -8.0f },
        { "tilt missing", 3.5, juce::var(), 3.5f, 0.0f },
        { "both missing", juce::var(), juce::var(), 0.0f, 0.0f },
        { "numbers as text", "4.5", "-1", 4.5f, -1.0f },
        { "text far out", "1e9", "-9", 18.0f, -8.0f },
    };
    for (const auto& c : cases)
    {
        VeskaProcessor p;
        // The instance starts with gain and tilt of 1, so a missing property must reset to 0
        // rather than keep the earlier value.
        customise (p, 1.0f, 1.0f);
        auto tree = p.apvts.copyState();
        // Both properties are removed first, so each case alone decides which are present.
        tree.removeProperty ("computedGainDb", nullptr);
        tree.removeProperty ("computedTiltDb", nullptr);
        if (! c.gain.isVoid())
            tree.setProperty ("computedGainDb", c.gain, nullptr);
        if (! c.tilt.isVoid())
            tree.setProperty ("computedTiltDb", c.tilt, nullptr);
        restore (p, treeBytes (tree));
        EXPECT_EQ (p.computedGainDb.load(), c.expectedGain) << c.name;
        EXPECT_EQ (p.computedTiltDb.load(), c.expectedTilt) << c.name;
    }
}

TEST (State, RestoreDuringAnalysisIsReplacedByItsResult)
{
    auto instance = zor::host::OfflineInstance::linkedIn (2, 48000.0, 512);
    auto& p = instance->linked();
    juce::AudioBuffer<float> quiet (2, 512);
    quiet.clear();
    p.startLearning();
    instance->play (quiet, 10);
    // A restore in the middle of an analysis sets the learned gain to 2, but the analysis keeps
    // running.
    customise (p, 2.0f, 2.0f);
    EXPECT_TRUE (p.analysing.load());
    EXPECT_EQ (p.computedGainDb.load(), 2.0f);
    instance->play (quiet, 200);
    EXPECT_FALSE (p.analysing.load());
    // When the analysis finishes, its result replaces the restored value.
    EXPECT_EQ (p.computedGainDb.load(), 18.0f) << "silence learns the maximum gain";
}

// Damaged chunks must change nothing at all: no parameter, no learned value.
TEST (State, DamagedDataChangesNothing)
{
    VeskaProcessor source;
    customise (source);
    const auto good = saveState (source);
    const auto* bytes = static_cast<const uint8_t*> (good.getData());

    std::vector<std::pair<std::string, juce::MemoryBlock>> cases;
    cases.push_back ({ "no bytes", {} });
    cases.push_back ({ "empty type name", juce::MemoryBlock ("\0\0\0", 3) });
    // Every length from 1 byte to one byte short of the whole chunk.
    for (size_t n = 1; n < good.getSize(); ++n)
        cases.push_back ({ "truncated to " + std::to_string (n), juce::MemoryBlock (bytes, n) });

    // A fixed seed makes the random and bit-flip cases the same on every run.
    std::mt19937 rng (1234);
    for (int i = 0; i < 200; ++i)
    {
        // Random chunks are 1 to 300 bytes long.
        juce::MemoryBlock random ((size_t) (rng() % 300 + 1));
        for (size_t b = 0; b < random.getSize(); ++b)
            random[b] = (char) (rng() & 0xff);
        if (i % 2 == 0)
            random[0] = 'P'; // a plausible type name start, so the body gets parsed
        cases.push_back ({ "random " + std::to_string (i), random });
    }
    for (int i = 0; i < 200; ++i)
    {
        auto flipped = good;
        // Flips one bit at a random position in a copy of the good chunk.
        flipped[rng() % flipped.getSize()] ^= (char) (1 << (rng() % 8));
        cases.push_back ({ "bit flip " + std::to_string (i), flipped });
    }

    // Declared counts and lengths far beyond the data: a trusting reader would
    // loop for billions of items or allocate gigabytes.
    auto header = [] (std::initializer_list<uint8_t> tail)
    {
        juce::MemoryOutputStream s;
        s.writeString ("PARAMETERS");
        for (auto b : tail)
            s.writeByte ((char) b);
        return s.getMemoryBlock();
    };
    // Each chunk starts with the real type name, so a reader gets past it and meets the oversized
    // count or length the case names.
    cases.push_back ({ "2^31-1 properties", header ({ 0x04, 0xff, 0xff, 0xff, 0x7f }) });
    cases.push_back ({ "2^31-1 children", header ({ 0x00, 0x04, 0xff, 0xff, 0xff, 0x7f }) });
    cases.push_back ({ "negative children", header ({ 0x00, 0x81, 0x05 }) });
    cases.push_back (
        { "string of 2 GB", header ({ 0x01, 0x01, 'a', 0, 0x04, 0xff, 0xff, 0xff, 0x7f, 5, 'x', 0, 0x00 }) });
    cases.push_back ({ "binary of 2 GB", header ({ 0x01, 0x01, 'a', 0, 0x04, 0xff, 0xff, 0xff, 0x7f, 8, 0, 0x00 }) });
    cases.push_back (
        { "array of 2^31-1", header ({ 0x01, 0x01, 'a', 0, 0x01, 0x06, 7, 0x04, 0xff, 0xff, 0xff, 0x7f, 0 }) });
    cases.push_back ({ "int with 2 payload bytes", header ({ 0x01, 0x01, 'a', 0, 0x01, 0x03, 1, 0, 0, 0x00 }) });
    // Names and texts that are not UTF-8 as JUCE writes it: read in, they would be
    // saved back damaged.
    cases.push_back ({ "type name with a stray continuation byte", juce::MemoryBlock ("P\x98\0\0\0", 5) });
    cases.push_back (
        { "property name in an overlong form", header ({ 0x01, 0x01, 0xc0, 0xa3, 0, 0x01, 0x01, 2, 0x00 }) });
    cases.push_back (
        { "text cut inside a character", header ({ 0x01, 0x01, 'a', 0, 0x01, 0x04, 5, 0xe2, 0x82, 0, 0x00 }) });
    cases.push_back (
        { "text with a surrogate", header ({ 0x01, 0x01, 'a', 0, 0x01, 0x05, 5, 0xed, 0xa0, 0x80, 0, 0x00 }) });
    cases.push_back (
        { "text past U+10FFFF", header ({ 0x01, 0x01, 'a', 0, 0x01, 0x06, 5, 0xf4, 0x90, 0x80, 0x80, 0, 0x00 }) });
    {
        juce::MemoryOutputStream deep; // 100 000 nested children
        for (int i = 0; i < 100000; ++i)
        {
            deep.writeString ("P");
            deep.writeByte (0);
            deep.writeByte (1);
            deep.writeByte (1);
        }
        cases.push_back ({ "nested 100 000 deep", deep.getMemoryBlock() });
    }

    // Accepted random chunks are only counted, never failed, since a few may form valid trees.
    int accepted = 0;
    for (const auto& [name, block] : cases)
    {
        VeskaProcessor p;
        // Learned values 5 and -1 differ from the source's 7.25 and -2.5, so accepting any part of
        // the source state shows up as a change.
        customise (p, 5.0f, -1.0f);
        const Snapshot before (p);
        restore (p, block);
        const Snapshot after (p);
        // A random chunk can, rarely, be a complete tree of its own; only the
        // structural cases must all be refused.
        if (name.rfind ("random", 0) == 0 || name.rfind ("bit flip", 0) == 0)
            accepted += after == before ? 0 : 1;
        else
            EXPECT_EQ (after, before) << name;
    }
    // Printed for information only; the count affects no assertion.
    std::cout << "complete trees among random and bit-flipped chunks: " << accepted << " of 400\n";
}

// Values that are not numbers would leave NaN in the output stage's filters and
// envelopes for the rest of the session: they make a state damaged, refused
// whole. Finite values however far out are held within limits, and play clean.
TEST (State, ValuesThatWouldPoisonTheOutputAreRefused)
{
    constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        const char* parameter; // the PARAM node to change; nullptr for the root
        const char* property;
        double value;
        bool accepted;
    };
    const Case cases[] = {
        { "gain NaN", nullptr, "computedGainDb", nan, false },
        { "gain infinite", nullptr, "computedGainDb", inf, false },
        { "tilt infinite", nullptr, "computedTiltDb", -inf, false },
        { "intensity NaN", "intensity", "value", nan, false },
        { "ceiling NaN", "ceiling", "value", nan, false },
        { "intensity infinite", "intensity", "value", inf, false },
        { "ceiling infinite", "ceiling", "value", -inf, false },
        { "asked ceiling NaN", nullptr, "askedCeilingDb", nan, false },
        { "gain beyond the float range", nullptr, "computedGainDb", 1e200, true },
        { "gain of 1e30 dB", nullptr, "computedGainDb", 1e30, true },
        { "gain just above 100 dB", nullptr, "computedGainDb", 100.01, true },
        { "tilt of -1e6 dB", nullptr, "computedTiltDb", -1e6, true },
        { "gain of 100 dB", nullptr, "computedGainDb", 100.0, true },
        { "gain of -1e30 dB, silence", nullptr, "computedGainDb", -1e30, true },
        { "tilt of -100 dB", nullptr, "computedTiltDb", -100.0, true },
        { "tilt of 100 dB", nullptr, "computedTiltDb", 100.0, true },
        { "intensity far beyond its range", "intensity", "value", 1e300, true },
    };
    for (const auto& c : cases)
    {
        auto instance = zor::host::OfflineInstance::linkedIn (2, 48000.0, 512);
        auto& p = instance->linked();
        customise (p, 5.0f, -1.0f);
        const Snapshot before (p);
        auto tree = p.apvts.copyState();
        // The case's parameter chooses the PARAM child to edit; nullptr edits the root.
        auto node = c.parameter == nullptr ? tree : tree.getChildWithProperty ("id", c.parameter);
        ASSERT_TRUE (node.isValid()) << c.name;
        node.setProperty (c.property, c.value, nullptr);
        restore (p, treeBytes (tree));
        // Every accepted value differs from what customise set, so acceptance must change the
        // snapshot: a gain of 100 clamps to 18, unlike 5, and intensity 1e300 clamps to 100,
        // unlike 37.3.
        EXPECT_EQ (! (Snapshot (p) == before), c.accepted) << c.name << ": " << Snapshot (p);

        // customise leaves bypass on; without this the input would pass through untouched and the
        // ceiling check would prove nothing.
        instance->setParameter ("bypass", 0.0f);
        // The ceiling customise set, -2.4 dB, gives 10^(-2.4/20), about 0.759.
        const auto ceiling = std::pow (10.0f, p.apvts.getRawParameterValue ("ceiling")->load() / 20.0f);
        auto programme = tones (2, 4096, 48000.0, { { 100.0, 0.4f }, { 5000.0, 0.3f } });
        // Playing the programme first settles the filters and envelopes before the block that is
        // checked.
        instance->play (programme, 8);
        juce::AudioBuffer<float> block (programme);
        juce::MidiBuffer midi;
        p.processBlock (block, midi);
        int bad = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block.getNumSamples(); ++i)
                bad += std::abs (block.getSample (ch, i)) <= ceiling ? 0 : 1; // NaN counts too
        EXPECT_EQ (bad, 0) << c.name << ": samples not finite or above the ceiling";
    }
}

// What the command line prints for a state the processor refuses: a reason for
// each way a state can be unusable, naming the value at fault, on one line; and
// the processor refuses exactly the states that have one.
TEST (State, SaysWhyAStateIsNotUsable)
{
    constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<double>::infinity();
    VeskaProcessor source;
    customise (source);
    const auto good = saveState (source);
    // Copies source's tree and changes one property, adding a PARAM child with that id when none
    // exists, as the "two\nlines" case needs.
    const auto changed = [&] (const char* parameter, const char* property, double value)
    {
        auto tree = source.apvts.copyState();
        if (parameter != nullptr && ! tree.getChildWithProperty ("id", parameter).isValid())
        {
            juce::ValueTree child ("PARAM");
            child.setProperty ("id", parameter, nullptr);
            tree.appendChild (child, nullptr);
        }
        auto node = parameter == nullptr ? tree : tree.getChildWithProperty ("id", parameter);
        node.setProperty (property, value, nullptr);
        return treeBytes (tree);
    };
    juce::ValueTree otherKind ("SOMETHING_ELSE"); // the plug-in's properties and parameters under another name
    otherKind.copyPropertiesAndChildrenFrom (source.apvts.copyState(), nullptr);

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        const char* reason; // empty: a usable state
    };
    // Reasons are matched as substrings, so a case names only the part it depends on.
    const Case cases[] = {
        { "as saved", good, "" },
        { "a learned gain far out, but a number", changed (nullptr, "computedGainDb", 1e30), "" },
        { "no bytes", {}, "empty" },
        { "cut short", juce::MemoryBlock (good.getData(), good.getSize() - 1), "not a state saved by this plug-in" },
        { "another kind of tree", treeBytes (otherKind), "a value tree of another kind" },
        { "gain NaN", changed (nullptr, "computedGainDb", nan),
          "its learned gain is not a number; not a usable saved state" },
        { "tilt infinite", changed (nullptr, "computedTiltDb", -inf), "its learned tilt is infinite" },
        { "asked ceiling infinite", changed (nullptr, "askedCeilingDb", inf), "its asked ceiling is infinite" },
        { "ceiling NaN", changed ("ceiling", "value", nan), "its \"ceiling\" value is not a number" },
        { "a parameter whose id will not print", changed ("two\nlines", "value", inf),
          "its parameter value is infinite" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto reason = zor::SavedState::parse (c.bytes.getData(), c.bytes.getSize()).whyNot;
        if (juce::String (c.reason).isEmpty())
            EXPECT_TRUE (reason.isEmpty()) << reason;
        else
            EXPECT_TRUE (reason.contains (c.reason)) << reason;
        // Whatever the bytes, the reason must fit on one line.
        EXPECT_FALSE (reason.containsAnyOf ("\r\n")) << reason;

        VeskaProcessor p;
        customise (p, 5.0f, -1.0f);
        const Snapshot before (p);
        restore (p, c.bytes);
        // A usable state here always changes the snapshot, because source's learned values differ
        // from 5 and -1; so "unchanged" must match exactly the states that were given a reason.
        EXPECT_EQ (Snapshot (p) == before, reason.isNotEmpty()) << Snapshot (p);
    }
}

// The command line's asked ceiling rides along in a state: the plug-in keeps it
// for a later render and plays by its "ceiling" parameter alone.
TEST (State, CarriesTheAskedCeilingAndPlaysByItsOwn)
{
    VeskaProcessor source;
    // The parameter is set to -0.9 and the asked ceiling to -0.3, so it is plain which of the two
    // the processor plays by.
    setParam (source, "ceiling", -0.9f);
    auto tree = source.apvts.copyState();
    tree.setProperty ("askedCeilingDb", -0.3, nullptr);

    VeskaProcessor p;
    restore (p, treeBytes (tree));
    EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue ("ceiling")->load(), -0.9f);
    const auto saved = saveState (p);
    // The asked ceiling survives a restore and a save as a root property, alongside the parameter.
    EXPECT_EQ (static_cast<double> (juce::ValueTree::readFromData (saved.getData(), saved.getSize())
                                        .getProperty ("askedCeilingDb")),
               -0.3);
}

TEST (State, NegativeSizeCountsAsNoData)
{
    VeskaProcessor p;
    customise (p);
    const Snapshot before (p);
    const auto good = saveState (p);
    VeskaProcessor other, fresh;
    // A size of -1 counts as no data: the other instance stays at its defaults, and the source is
    // left untouched.
    other.setStateInformation (good.getData(), -1);
    EXPECT_EQ (Snapshot (other), Snapshot (fresh));
    EXPECT_EQ (Snapshot (p), before);
}

TEST (State, TrailingBytesAfterACompleteTreeAreIgnored)
{
    VeskaProcessor source, target;
    customise (source);
    auto chunk = saveState (source);
    // 24 bytes of trailing text after the complete tree.
    chunk.append ("trailer of another layer", 24);
    restore (target, chunk);
    EXPECT_EQ (Snapshot (target), Snapshot (source));
}
} // namespace
