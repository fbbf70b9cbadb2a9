/*
 * Runs one programme through the processor in this process and through its VST3 and LV2 bundles,
 * loaded by the project's host code, and requires every output sample to match exactly. Each case
 * sets all three the same way: either through a state chunk taken from a separate processor, or
 * parameter by parameter through each host. The cases vary the rate, block size, learned gain and
 * tilt, and bypass. Blocks continue past the programme until the look-ahead's delayed tail has
 * come out.
 */
#include "PluginProcessor.h"
#include "bundle/Lv2Bundle.h"
#include "bundle/Vst3Bundle.h"
#include "support/Lv2State.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <iostream>

namespace
{
using namespace zor::test;

// The LV2 state keeps the processor's chunk under this URI.
const juce::String lv2Uri { ZOR_TEST_LV2_URI };

struct Setting
{
    const char* id;
    float value;
};

struct Case
{
    const char* what;
    double rate;
    int blockSize;
    bool throughState; // else through each host's parameters
    std::vector<Setting> settings;
    // The learned values go into the state chunk, so they are only used when throughState is true.
    float gainDb = 0.0f, tiltDb = 0.0f;
};

// By name, past the bypass each hosting adds of its own (also named "Bypass").
void setHosted (juce::AudioPluginInstance& plugin, const juce::RangedAudioParameter& local, float value)
{
    // Parameters are matched by name, and the value is normalised with the local parameter's
    // range, so each hosted copy gets the same plain value.
    for (auto* p : plugin.getParameters())
        if (p != plugin.getBypassParameter() && p->getName (64) == local.getName (64))
            p->setValueNotifyingHost (local.convertTo0to1 (value));
}

// One programme through the processor in process, the VST3 bundle and the LV2
// bundle, each set the same way, block by block; every output sample must agree,
// including the look-ahead's flush after the programme.
TEST (FormatsAgree, SameSettingsSameInputSameSamples)
{
    const Case cases[] = {
        { "learned, loud and bright",
          48000.0,
          512,
          true,
          { { "target", 3 }, { "tone", 2 }, { "intensity", 62.5f }, { "ceiling", -0.3f } },
          4.8f,
          -2.5f },
        { "learned cut, warm", 44100.0, 256, true, { { "tone", 0 }, { "ceiling", -2.0f } }, -3.0f, 6.5f },
        { "parameters from the host",
          96000.0,
          480,
          false,
          { { "target", 2 }, { "tone", 0 }, { "intensity", 40.0f }, { "ceiling", -2.2f } } },
        { "bypassed", 48000.0, 512, true, { { "bypass", 1 } }, 6.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        VeskaProcessor local;
        // The rate and block size are set before prepareToPlay, as a host would do.
        local.setRateAndBufferSizeDetails (c.rate, c.blockSize);
        local.prepareToPlay (c.rate, c.blockSize);

        juce::String error;
        auto vst3 = zor::host::loadBundle (juce::File (ZOR_TEST_BUNDLE), c.rate, c.blockSize, error);
        ASSERT_NE (vst3, nullptr) << error;
        auto lv2 = zor::host::loadLv2Bundle (ZOR_TEST_LV2_BUNDLE, c.rate, c.blockSize, error);
        ASSERT_NE (lv2, nullptr) << error;
        for (auto* hosted : { vst3.get(), lv2.get() })
        {
            hosted->setRateAndBufferSizeDetails (c.rate, c.blockSize);
            hosted->prepareToPlay (c.rate, c.blockSize);
        }

        // The chunk is given to the local processor as its state and to the VST3 plug-in as its
        // component state. For LV2 it is spliced into the state the plug-in reports for itself,
        // and that state is set back.
        if (c.throughState)
        {
            VeskaProcessor source;
            for (const auto& s : c.settings)
                setParam (source, s.id, s.value);
            setLearned (source, c.gainDb, c.tiltDb);
            juce::MemoryBlock chunk;
            source.getStateInformation (chunk);
            local.setStateInformation (chunk.getData(), (int) chunk.getSize());
            ASSERT_TRUE (zor::host::setComponentState (*vst3, chunk));
            const auto state = withProcessorChunk (zor::host::getLv2State (*lv2), lv2Uri, chunk);
            ASSERT_GT (state.getSize(), 0u);
            zor::host::setLv2State (*lv2, state);
        }
        else
        {
            // Each setting is found by paramID on the local processor and then by name on both
            // hosted plug-ins.
            for (const auto& s : c.settings)
                for (auto* p : local.getParameters())
                    if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
                        ranged != nullptr && ranged->paramID == s.id)
                    {
                        ranged->setValueNotifyingHost (ranged->convertTo0to1 (s.value));
                        setHosted (*vst3, *ranged, s.value);
                        setHosted (*lv2, *ranged, s.value);
                    }
        }

        // The latency is read after prepareToPlay. The LV2 latency is checked only after the
        // blocks have run.
        const auto latency = local.getLatencySamples();
        EXPECT_EQ (vst3->getLatencySamples(), latency);
        const auto programme =
            tones (2, static_cast<int> (c.rate), c.rate, { { 60.0, 0.4f }, { 440.0, 0.25f }, { 5000.0, 0.1f } }, 0.05f);
        // The block count rounds up the programme plus the latency. At 48 kHz with a latency of 96
        // in blocks of 512, that is (48000 + 96 + 511) / 512 = 94 blocks, which covers 48096
        // samples.
        const auto blocks = (programme.getNumSamples() + latency + c.blockSize - 1) / c.blockSize;

        float maxVst3 = 0.0f, maxLv2 = 0.0f, peak = 0.0f;
        int64_t compared = 0;
        for (int b = 0; b < blocks; ++b)
        {
            juce::AudioBuffer<float> in (2, c.blockSize), out3 (2, c.blockSize), outLv2 (2, c.blockSize);
            in.clear();
            // Samples past the end of the programme stay zero from the clear.
            const auto start = b * c.blockSize;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < c.blockSize && start + i < programme.getNumSamples(); ++i)
                    in.setSample (ch, i, programme.getSample (ch, start + i));
            // The copies are taken before local processes in in place, which leaves in holding the
            // reference output.
            out3.makeCopyOf (in);
            outLv2.makeCopyOf (in);
            juce::MidiBuffer midi;
            local.processBlock (in, midi);
            vst3->processBlock (out3, midi);
            lv2->processBlock (outLv2, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < c.blockSize; ++i)
                {
                    const auto reference = in.getSample (ch, i);
                    maxVst3 = std::max (maxVst3, std::abs (out3.getSample (ch, i) - reference));
                    maxLv2 = std::max (maxLv2, std::abs (outLv2.getSample (ch, i) - reference));
                    peak = std::max (peak, std::abs (reference));
                    ++compared;
                }
        }
        EXPECT_EQ (lv2->getLatencySamples(), latency) << "the LV2 latency port, read after the blocks";
        EXPECT_EQ (maxVst3, 0.0f) << "VST3 bundle against the processor in process";
        EXPECT_EQ (maxLv2, 0.0f) << "LV2 bundle against the processor in process";
        EXPECT_GT (peak, 0.1f) << "the programme came out";
        std::cout << c.what << ": " << c.rate << " Hz, blocks of " << c.blockSize << ", latency " << latency << ": "
                  << compared << " samples compared (2 channels, the flush included), max difference VST3 " << maxVst3
                  << ", LV2 " << maxLv2 << ", output peak " << peak << '\n';
    }
}
} // namespace
