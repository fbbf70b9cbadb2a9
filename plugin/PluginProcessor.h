#pragma once

#include "Params.h"
#include "dsp/AnalysisTap.h"
#include "dsp/Biquad.h"
#include "dsp/BiquadPair.h"
#include "dsp/Compressor.h"
#include "dsp/LearningAnalysis.h"
#include "dsp/Limiter.h"
#include "dsp/LoudnessMeter.h"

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

    juce::AudioProcessorValueTreeState apvts;

private:
    void runAnalysis (const juce::AudioBuffer<float>& buffer) noexcept;
    void completeAnalysis() noexcept;
    void designTilt (float tiltDb) noexcept;
    template <size_t channels>
    void processOutputStage (juce::AudioBuffer<float>& buffer) noexcept;
    void processStageByStage (juce::AudioBuffer<float>& buffer) noexcept;
    void meterOutput (const juce::AudioBuffer<float>& buffer, bool feedTap) noexcept;

    std::atomic<float>* targetParam = nullptr;
    std::atomic<float>* toneParam = nullptr;
    std::atomic<float>* intensityParam = nullptr;
    std::atomic<float>* ceilingParam = nullptr;
    std::atomic<float>* bypassParam = nullptr;

    double sampleRate = 48000.0;
    zor::BiquadPair tiltLowShelf; // lane c filters channel c
    zor::BiquadPair tiltHighShelf;
    float designedTiltDb = 0.0f; // the tilt the shelves' coefficients are for
    zor::Compressor compressor;
    zor::Limiter limiter;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gainSmoother { 1.0f };
    zor::LearningAnalysis learning;
    zor::LoudnessMeter outputMeter;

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
    std::atomic<float> outputLufs { -100.0f };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeskaProcessor)
};
