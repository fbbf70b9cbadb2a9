// Arbitrary bytes handed to VeskaProcessor::setStateInformation, as a host hands
// over a project chunk that may be damaged or come from anywhere. Beyond the
// sanitizers' own checks, every input must leave an instance that
//   - stays as it was where SavedState::parse refuses the bytes, and otherwise
//     plays the learned values the parsed state gives;
//   - saves, when the bytes were taken, a state that restores to the same bytes;
//   - plays a block of ordinary programme to finite output under its ceiling.
// A parsed state must read back as it writes itself.
#include "PluginProcessor.h"
#include "SavedState.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
// libFuzzer keeps the input that fails; the message says which property broke.
void require (bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf (stderr, "state fuzzing: %s\n", what);
    std::abort();
}

juce::MemoryBlock save (VeskaProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// The low rate keeps the meters' 3 s windows, which prepareToPlay sizes and
// clears for every input, small.
constexpr double fs = 8000.0;

void playsClean (VeskaProcessor& processor)
{
    constexpr double twoPi = 6.283185307179586;
    juce::AudioBuffer<float> block (2, 512);
    for (int ch = 0; ch < 2; ++ch)
        for (int n = 0; n < block.getNumSamples(); ++n)
            block.setSample (ch, n,
                             static_cast<float> (0.5 * std::sin (twoPi * 997.0 * n / fs + ch)
                                                 + 0.25 * std::sin (twoPi * 60.0 * n / fs)));
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);

    const auto bypassed = processor.apvts.getRawParameterValue (Params::bypass)->load() > 0.5f;
    const auto ceilingDb = processor.apvts.getRawParameterValue (Params::ceiling)->load();
    // Bypassed, the programme itself comes out; its peak is 0.75.
    const auto limit = bypassed ? 0.75f : std::pow (10.0f, ceilingDb / 20.0f);
    for (int ch = 0; ch < 2; ++ch)
        for (int n = 0; n < block.getNumSamples(); ++n)
            if (const auto y = block.getSample (ch, n); ! (std::abs (y) <= limit))
            {
                std::fprintf (stderr,
                              "sample %d of channel %d is %g; gain %g dB, tilt %g dB, intensity %g, ceiling %g, "
                              "bypass %g\n",
                              n, ch, static_cast<double> (y), static_cast<double> (processor.computedGainDb.load()),
                              static_cast<double> (processor.computedTiltDb.load()),
                              static_cast<double> (processor.apvts.getRawParameterValue (Params::intensity)->load()),
                              static_cast<double> (ceilingDb),
                              static_cast<double> (processor.apvts.getRawParameterValue (Params::bypass)->load()));
                require (false, "after the restore the output is not finite or exceeds the ceiling");
            }
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // A processor's parameter tree runs a timer: it needs JUCE's message system.
    // Never shut down: JUCE's own statics, made later, would be destroyed first.
    static const auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juce);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Far beyond any state the plug-in writes (a few hundred bytes).
    if (size > (1u << 20))
        return 0;

    VeskaProcessor processor;
    processor.prepareToPlay (fs, 512);
    const auto before = save (processor);
    processor.setStateInformation (data, static_cast<int> (size));
    const auto after = save (processor);

    const auto parsed = zor::SavedState::parse (data, size);
    require (parsed.state.has_value() == parsed.whyNot.isEmpty(),
             "a refusal without a reason, or a reason for a state");
    if (! parsed.state)
        require (after == before, "bytes that parse refuses changed the instance");
    else
    {
        require (processor.computedGainDb.load() == parsed.state->gainDb()
                     && processor.computedTiltDb.load() == parsed.state->tiltDb(),
                 "the instance plays other learned values than the parsed state gives");
        const auto written = parsed.state->write();
        const auto reread = zor::SavedState::parse (written.getData(), written.getSize());
        require (reread.state.has_value() && reread.state->write() == written,
                 "a parsed state does not read back as it writes itself");
    }

    if (after != before)
    {
        VeskaProcessor copy;
        copy.setStateInformation (after.getData(), static_cast<int> (after.getSize()));
        const auto again = save (copy);
        if (again != after)
        {
            const auto* x = static_cast<const uint8_t*> (after.getData());
            const auto* y = static_cast<const uint8_t*> (again.getData());
            size_t i = 0;
            while (i < after.getSize() && i < again.getSize() && x[i] == y[i])
                ++i;
            std::fprintf (stderr, "saved %zu bytes, after restoring them %zu; first difference at byte %zu\n",
                          after.getSize(), again.getSize(), i);
            std::fprintf (stderr, "first: %s\nagain: %s\n",
                          juce::String::toHexString (after.getData(), (int) after.getSize()).toRawUTF8(),
                          juce::String::toHexString (again.getData(), (int) again.getSize()).toRawUTF8());
        }
        require (again == after, "a state saved after a restore does not restore to itself");
    }

    playsClean (processor);
    return 0;
}
