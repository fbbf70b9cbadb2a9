#include "PluginProcessor.h"

#include <algorithm>

namespace
{
// ω0 = 2π·f0 written out, so that every rate gets the same designs.
constexpr double bandLowOmega = 1884.9555921538758; // 300 Hz
constexpr double bandHighOmega = 18849.55592153876; // 3 kHz
constexpr double bandTwoQ = 1.414;
constexpr double tiltLowOmega = 1570.7963267948965; // 250 Hz
constexpr double tiltHighOmega = 25132.741228718343; // 4 kHz
constexpr double tiltTwoQ = 1.414;
} // namespace

VeskaProcessor::VeskaProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , apvts (*this, nullptr, "PARAMETERS", Params::createLayout())
{
    targetParam = apvts.getRawParameterValue (Params::target);
    toneParam = apvts.getRawParameterValue (Params::tone);
    intensityParam = apvts.getRawParameterValue (Params::intensity);
    ceilingParam = apvts.getRawParameterValue (Params::ceiling);
    bypassParam = apvts.getRawParameterValue (Params::bypass);
}

VeskaProcessor::~VeskaProcessor() = default;

// Message thread, while processing is stopped.
void VeskaProcessor::prepareToPlay (double newSampleRate, int)
{
    sampleRate = newSampleRate;

    bandLowPass.setLowPass (bandLowOmega / sampleRate, bandTwoQ);
    bandHighPass.setHighPass (bandHighOmega / sampleRate, bandTwoQ);

    for (int ch = 0; ch < 2; ++ch)
    {
        tiltLowShelf[ch].setLowShelf (tiltLowOmega / sampleRate, 1.0, tiltTwoQ);
        tiltHighShelf[ch].setHighShelf (tiltHighOmega / sampleRate, 1.0, tiltTwoQ);
    }

    gainSmoother.reset (sampleRate, 0.05);
    learnLengthSamples.store (static_cast<int32_t> (1.5 * sampleRate), std::memory_order_relaxed);
}

void VeskaProcessor::releaseResources() {}

// Any thread: reads only its argument.
bool VeskaProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == out;
}

// Audio thread.
void VeskaProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numInputs = getTotalNumInputChannels();
    const auto numOutputs = getTotalNumOutputChannels();
    const auto numSamples = buffer.getNumSamples();
    for (auto ch = numInputs; ch < numOutputs; ++ch)
        buffer.clear (ch, 0, numSamples);

    const auto intensity = intensityParam->load() / 100.0f;
    juce::ignoreUnused (intensity);

    const auto bypassed = bypassParam->load() > 0.5f;
    juce::ignoreUnused (bypassed);

    outputLufs.store (-100.0f);
}

// Message thread.
void VeskaProcessor::startLearning()
{
    samplesRemaining.store (learnLengthSamples.load (std::memory_order_relaxed));
    analysing.store (true);
}

juce::AudioProcessorEditor* VeskaProcessor::createEditor() { return new juce::GenericAudioProcessorEditor (*this); }

bool VeskaProcessor::hasEditor() const { return true; }

const juce::String VeskaProcessor::getName() const { return "ZOR VESKA"; }
bool VeskaProcessor::acceptsMidi() const { return false; }
bool VeskaProcessor::producesMidi() const { return false; }
bool VeskaProcessor::isMidiEffect() const { return false; }
double VeskaProcessor::getTailLengthSeconds() const { return 0.0; }

int VeskaProcessor::getNumPrograms() { return 1; }
int VeskaProcessor::getCurrentProgram() { return 0; }
void VeskaProcessor::setCurrentProgram (int) {}
const juce::String VeskaProcessor::getProgramName (int) { return "Master"; }
void VeskaProcessor::changeProgramName (int, const juce::String&) {}

void VeskaProcessor::getStateInformation (juce::MemoryBlock&) {}
void VeskaProcessor::setStateInformation (const void*, int) {}

// Called by the VST3 client layer for every instance a host creates.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new VeskaProcessor(); }
