#pragma once

#include "Params.h"
#include "dsp/AnalysisTap.h"
#include "dsp/LearningAnalysis.h"
#include "dsp/OutputChain.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

class VeskaProcessor : public juce::AudioProcessor
{
public:
    VeskaProcessor();
    ~VeskaProcessor() override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    const juce::String getName() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    double getTailLengthSeconds() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // Message thread: the learn button. Restarts an analysis that is running.
    void startLearning();

    // Audio thread, or whoever drives processBlock offline, between blocks: what
    // the compressor and the limiter did in the last block.
    const zor::ChainActivity& lastBlockActivity() const noexcept { return chain.lastActivity(); }

    juce::AudioProcessorValueTreeState apvts;

private:
    void runAnalysis (const juce::AudioBuffer<float>& buffer) noexcept;
    void completeAnalysis() noexcept;

    std::atomic<float>* targetParam = nullptr;
    std::atomic<float>* toneParam = nullptr;
    std::atomic<float>* intensityParam = nullptr;
    std::atomic<float>* ceilingParam = nullptr;
    std::atomic<float>* bypassParam = nullptr;
    std::atomic<float>* limiterParam = nullptr;

    zor::LearningAnalysis learning;
    zor::OutputChain chain;

public:
    // Written by the audio thread, read by the spectrum view on the message thread.
    zor::AnalysisTap tap;

    // Shared with the editor; sequentially consistent.
    std::atomic<bool> analysing { false };

private:
    std::atomic<int32_t> samplesRemaining { 0 };
    std::atomic<int32_t> learnLengthSamples { 0 };

public:
    std::atomic<float> computedGainDb { 0.0f };
    std::atomic<float> computedTiltDb { 0.0f };
    // What the input meter heard over the last learn that ended, which its gain
    // came from; not part of the state.
    std::atomic<float> learnedFromLufs { zor::LoudnessMeter::noReading };
    std::atomic<float> outputLufs { -100.0f };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeskaProcessor)
};
