// Writes the seed corpus of the state fuzz target: states saved by the plug-in's
// own getStateInformation, each after a user's or a host's typical doings.
//   zor_state_corpus DIR
#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <functional>
#include <iostream>

namespace
{
// Takes the value in the parameter's own units and converts it to the normalised 0..1 form that
// setValueNotifyingHost expects, so a seed can write a plain ceiling of -3 or an intensity of
// 37.3. The id must name a parameter in the tree.
void set (VeskaProcessor& p, const char* id, float value)
{
    auto* parameter = p.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// Learns from 2 s of a steady programme of sines (frequency, amplitude).
void learn (VeskaProcessor& p, std::initializer_list<std::pair<double, float>> partials)
{
    constexpr double fs = 48000.0, twoPi = 6.283185307179586;
    p.prepareToPlay (fs, 512);
    p.startLearning();
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    // The processor decides when learning ends: the loop feeds blocks until it clears analysing.
    // start grows by 512 each block, so the sines keep their phase across block boundaries.
    for (int start = 0; p.analysing.load(); start += block.getNumSamples())
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < block.getNumSamples(); ++n)
            {
                double v = 0.0;
                for (const auto& [f, a] : partials)
                    v += a * std::sin (twoPi * f * (start + n) / fs + 0.4 * ch);
                block.setSample (ch, n, static_cast<float> (v));
            }
        p.processBlock (block, midi);
    }
}

// Puts an edited tree through the same setStateInformation entry point a host uses, so what gets
// saved afterwards is whatever the processor kept from it.
void restoreTree (VeskaProcessor& p, const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream stream (block, false);
    tree.writeToStream (stream);
    // Flushes first so that every byte is in block before its size is read.
    stream.flush();
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

struct Seed
{
    const char* name;
    std::function<void (VeskaProcessor&)> prepare;
};
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: zor_state_corpus DIR\n";
        return 2;
    }
    // The processor's parameter tree needs JUCE's message system, so it must exist before the
    // first processor is built.
    juce::ScopedJuceInitialiser_GUI juce;
    // A relative DIR is resolved against the working directory. An existing folder is accepted,
    // and files already in it under a seed's name are replaced.
    const juce::File dir (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    if (! dir.createDirectory())
    {
        std::cerr << "cannot create " << dir.getFullPathName() << "\n";
        return 1;
    }

    // Each seed becomes "<name>.state" in DIR, holding whatever getStateInformation writes after
    // prepare has run.
    const Seed seeds[] = {
        { "fresh", [] (VeskaProcessor&) {} },
        { "learned-streaming-neutral",
          [] (VeskaProcessor& p) {
              learn (p, { { 120.0, 0.2f }, { 1000.0, 0.1f }, { 6000.0, 0.05f } });
          } },
        { "learned-club-bright",
          [] (VeskaProcessor& p)
          {
              set (p, Params::target, 3);
              set (p, Params::tone, 2);
              learn (p, { { 80.0, 0.3f }, { 4500.0, 0.2f } });
          } },
        { "learned-loud-warm-hot-programme",
          [] (VeskaProcessor& p)
          {
              set (p, Params::target, 2);
              set (p, Params::tone, 0);
              learn (p, { { 200.0, 0.9f }, { 5000.0, 0.5f } });
          } },
        { "learned-balanced-quiet-bass-only",
          [] (VeskaProcessor& p)
          {
              set (p, Params::target, 1);
              learn (p, { { 100.0, 0.01f } });
          } },
        { "bypassed-intensity-zero",
          [] (VeskaProcessor& p)
          {
              set (p, Params::bypass, 1);
              set (p, Params::intensity, 0);
          } },
        { "intensity-part-ceiling-lowest",
          [] (VeskaProcessor& p)
          {
              // A fractional intensity, unlike the whole numbers the other seeds set.
              set (p, Params::intensity, 37.3f);
              set (p, Params::ceiling, -3);
          } },
        { "ceiling-highest-warm",
          [] (VeskaProcessor& p)
          {
              set (p, Params::ceiling, 0);
              set (p, Params::tone, 0);
          } },
        { "restored-gain-outside-analysis-range",
          [] (VeskaProcessor& p)
          {
              // These computed values are written into the tree directly rather than reached by
              // analysis, so the corpus holds a state whose learned values no programme produced.
              auto tree = p.apvts.copyState();
              tree.setProperty ("computedGainDb", 24.0, nullptr);
              tree.setProperty ("computedTiltDb", -12.0, nullptr);
              restoreTree (p, tree);
          } },
        { "restored-with-foreign-properties-and-child",
          [] (VeskaProcessor& p)
          {
              // This tree carries properties and a child that the plug-in does not write itself,
              // so the corpus includes a state with extra data.
              auto tree = p.apvts.copyState();
              tree.setProperty ("computedGainDb", 3.5, nullptr);
              tree.setProperty ("computedTiltDb", -1.25, nullptr);
              tree.setProperty ("hostNote", "mastered 2024", nullptr);
              tree.setProperty ("revision", 7, nullptr);
              juce::ValueTree extra ("EXTRA");
              extra.setProperty ("flag", true, nullptr);
              extra.setProperty ("list", juce::Array<juce::var> { 1, 2.5, "three" }, nullptr);
              tree.appendChild (extra, nullptr);
              restoreTree (p, tree);
          } },
        { "saved-while-analysing",
          [] (VeskaProcessor& p)
          {
              learn (p, { { 300.0, 0.3f } });
              // learn has already finished one analysis; starting another leaves analysing set, so
              // this state is saved in the middle of learning.
              p.startLearning();
          } },
    };

    for (const auto& seed : seeds)
    {
        // Every seed gets a new processor, so nothing one seed sets carries over into the next.
        VeskaProcessor processor;
        seed.prepare (processor);
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        const auto file = dir.getChildFile (juce::String (seed.name) + ".state");
        // replaceWithData overwrites any earlier file of the same name; a failed write stops the
        // run with status 1.
        if (! file.replaceWithData (state.getData(), state.getSize()))
        {
            std::cerr << "cannot write " << file.getFullPathName() << "\n";
            return 1;
        }
        std::cout << file.getFileName() << ": " << state.getSize() << " bytes\n";
    }
    return 0;
}
