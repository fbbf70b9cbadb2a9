/*
 * Checks, with GoogleTest, what a host can ask a VeskaProcessor: which bus layouts it accepts, its
 * default buses, its fixed identity answers, its single program, and that the factory function
 * makes a new processor on each call. Each test builds its own processor, so no state passes
 * between tests.
 */
#include "PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
using Set = juce::AudioChannelSet;

// Builds a layout with exactly one input bus and one output bus. The "no buses" case uses an empty
// layout instead.
juce::AudioProcessor::BusesLayout layoutOf (const Set& in, const Set& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}

TEST (HostContract, AcceptsOnlyMatchingMonoOrStereo)
{
    struct Case
    {
        const char* name;
        juce::AudioProcessor::BusesLayout layout;
        bool accepted;
    };
    // Only a matching mono or stereo pair should pass. Two discrete channels fail even though they
    // have the same count as stereo, so the check depends on the channel set, not the number of
    // channels.
    const Case cases[] = {
        { "mono -> mono", layoutOf (Set::mono(), Set::mono()), true },
        { "stereo -> stereo", layoutOf (Set::stereo(), Set::stereo()), true },
        { "mono -> stereo", layoutOf (Set::mono(), Set::stereo()), false },
        { "stereo -> mono", layoutOf (Set::stereo(), Set::mono()), false },
        { "disabled -> stereo", layoutOf (Set::disabled(), Set::stereo()), false },
        { "stereo -> disabled", layoutOf (Set::stereo(), Set::disabled()), false },
        { "5.1 -> 5.1", layoutOf (Set::create5point1(), Set::create5point1()), false },
        { "LCR -> LCR", layoutOf (Set::createLCR(), Set::createLCR()), false },
        { "discrete 2 -> discrete 2", layoutOf (Set::discreteChannels (2), Set::discreteChannels (2)), false },
        { "no buses", juce::AudioProcessor::BusesLayout {}, false },
    };

    VeskaProcessor processor;
    // The name streamed after the check marks which row failed.
    for (const auto& c : cases)
        EXPECT_EQ (processor.checkBusesLayoutSupported (c.layout), c.accepted) << c.name;
}

TEST (HostContract, DefaultLayoutIsStereoWithNamedBuses)
{
    VeskaProcessor processor;
    // ASSERT and not EXPECT, because the getBus calls below dereference bus 0 in each direction.
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor.getMainBusNumOutputChannels(), 2);
    // The bus count is fixed: the host may neither add an input bus nor remove the output bus.
    EXPECT_FALSE (processor.canAddBus (true));
    EXPECT_FALSE (processor.canRemoveBus (false));
}

TEST (HostContract, IdentityAnswers)
{
    VeskaProcessor processor;
    EXPECT_EQ (processor.getName(), "ZOR VESKA");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
    EXPECT_EQ (processor.getBypassParameter(), nullptr);
}

TEST (HostContract, OneFixedProgram)
{
    VeskaProcessor processor;
    EXPECT_EQ (processor.getNumPrograms(), 1);
    // Out-of-range and negative indices still name the one program.
    for (const int index : { 0, 1, 7, -1 })
        EXPECT_EQ (processor.getProgramName (index), "Master") << "program " << index;

    // Selecting program 3 leaves the current program at 0, and a rename does not stick.
    processor.setCurrentProgram (3);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    processor.changeProgramName (0, "Renamed");
    EXPECT_EQ (processor.getProgramName (0), "Master");
}

TEST (HostContract, FactoryFunctionMakesAFreshProcessor)
{
    std::unique_ptr<juce::AudioProcessor> a (createPluginFilter());
    std::unique_ptr<juce::AudioProcessor> b (createPluginFilter());
    // The cast checks the concrete type, and the address comparison checks that two calls do not
    // return one shared instance.
    ASSERT_NE (dynamic_cast<VeskaProcessor*> (a.get()), nullptr);
    EXPECT_NE (a.get(), b.get());
}
} // namespace
