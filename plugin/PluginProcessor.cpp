#include "PluginProcessor.h"
#include "Product.h"
#include "SavedState.h"
#include "editor/PluginEditor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// A host's NaN or infinity would stay in every filter, envelope and gain that
// follows; it is taken as silence. Finite input is left exactly as it is.
void replaceNonFinite (juce::AudioBuffer<float>& buffer) noexcept
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* x = buffer.getWritePointer (ch);
        // An all-ones exponent marks both NaN and infinity; testing the bits
        // lets the scan run many samples at a time.
        uint32_t nonFinite = 0;
        for (int n = 0; n < buffer.getNumSamples(); ++n)
        {
            uint32_t bits;
            std::memcpy (&bits, x + n, sizeof bits);
            nonFinite |= static_cast<uint32_t> ((bits & 0x7f800000u) == 0x7f800000u);
        }
        if (nonFinite != 0)
            for (int n = 0; n < buffer.getNumSamples(); ++n)
                x[n] = std::isfinite (x[n]) ? x[n] : 0.0f;
    }
}

// The band analysis and the meter see channel 0 and, on a stereo bus, channel 1;
// on a mono bus channel 0 stands in for both.
int secondChannel (int numOutputs) noexcept { return numOutputs >= 2 ? 1 : 0; }
} // namespace

VeskaProcessor::VeskaProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , apvts (*this, nullptr, zor::SavedState::type, Params::createLayout())
{
    targetParam = apvts.getRawParameterValue (Params::target);
    toneParam = apvts.getRawParameterValue (Params::tone);
    intensityParam = apvts.getRawParameterValue (Params::intensity);
    ceilingParam = apvts.getRawParameterValue (Params::ceiling);
    bypassParam = apvts.getRawParameterValue (Params::bypass);
    limiterParam = apvts.getRawParameterValue (Params::limiter);
}

VeskaProcessor::~VeskaProcessor() = default;

// Message thread, while processing is stopped.
void VeskaProcessor::prepareToPlay (double newSampleRate, int)
{
    // No rate to design filters for: stay silent until a usable one comes.
    if (! (newSampleRate >= 1.0 && std::isfinite (newSampleRate)))
    {
        learnLengthSamples.store (0, std::memory_order_relaxed);
        return;
    }

    const auto numChannels = static_cast<size_t> (std::min (getTotalNumOutputChannels(), 2));
    learning.prepare (newSampleRate, numChannels);
    chain.prepare (newSampleRate, zor::product::gainRampSeconds);

    learnLengthSamples.store (static_cast<int32_t> (zor::product::learnSeconds * newSampleRate),
                              std::memory_order_relaxed);
    setLatencySamples (static_cast<int> (chain.latencySamples()));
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

    // Never prepared, or prepared with an unusable rate: nothing is sized for it.
    if (learnLengthSamples.load (std::memory_order_relaxed) == 0)
    {
        for (auto ch = 0; ch < std::min (numOutputs, buffer.getNumChannels()); ++ch)
            buffer.clear (ch, 0, numSamples);
        chain.rest (static_cast<size_t> (std::max (numSamples, 0)));
        outputLufs.store (zor::LoudnessMeter::noReading);
        return;
    }

    // A host that hands over no channels, or fewer than its bus, gets nothing processed.
    if (numSamples > 0 && buffer.getNumChannels() >= std::max (numOutputs, 1))
    {
        if (analysing.load())
            runAnalysis (buffer);

        const auto channels = static_cast<size_t> (numOutputs);
        const auto frames = static_cast<size_t> (numSamples);
        const auto second = secondChannel (numOutputs);
        if (bypassParam->load() > 0.5f)
            chain.meterOnly (buffer.getReadPointer (0), buffer.getReadPointer (second), channels, frames);
        else
        {
            replaceNonFinite (buffer);
            chain.configure (intensityParam->load() / 100.0f, computedGainDb.load(), computedTiltDb.load(),
                             ceilingParam->load(), limiterParam->load() > 0.5f);
            chain.process (buffer.getWritePointer (0), buffer.getWritePointer (second), channels, frames, tap);
        }
    }
    else
        chain.rest (static_cast<size_t> (std::max (numSamples, 0)));

    outputLufs.store (chain.shortTermLufs());
}

// Audio thread.
void VeskaProcessor::runAnalysis (const juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    const auto numOutputs = getTotalNumOutputChannels();
    const auto* x0 = buffer.getReadPointer (0);
    const auto* x1 = buffer.getReadPointer (secondChannel (numOutputs));

    // Read once: a learn press during this block must not be half taken in.
    const auto remainingBefore = samplesRemaining.load();
    if (remainingBefore == learnLengthSamples.load (std::memory_order_relaxed))
        learning.reset();
    learning.process (x0, x1, static_cast<size_t> (numOutputs), static_cast<size_t> (numSamples));

    const auto remaining = remainingBefore - numSamples;
    if (remaining > 0)
    {
        // Fails only when a press came in meanwhile: its full count then stays,
        // and the next block starts the analysis afresh.
        auto expected = remainingBefore;
        samplesRemaining.compare_exchange_strong (expected, remaining);
    }
    else
        completeAnalysis();
}

// Audio thread: the block in which the analysis reached its length.
void VeskaProcessor::completeAnalysis() noexcept
{
    namespace product = zor::product;
    const auto learned = learning.learned (
        { product::choice (product::targets, static_cast<int> (targetParam->load()), product::defaultTarget).lufs,
          product::choice (product::tones, static_cast<int> (toneParam->load()), product::defaultTone).offsetDb,
          product::maxLearnedGainDb, product::maxLearnedTiltDb });

    // Results before the flag: a reader that sees the analysis end also sees them.
    computedGainDb.store (learned.gainDb);
    computedTiltDb.store (learned.tiltDb);
    learnedFromLufs.store (learned.heardLufs);
    analysing.store (false);
}

// Message thread.
void VeskaProcessor::startLearning()
{
    samplesRemaining.store (learnLengthSamples.load (std::memory_order_relaxed));
    analysing.store (true);
}

juce::AudioProcessorEditor* VeskaProcessor::createEditor() { return new VeskaEditor (*this); }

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

// Message thread.
void VeskaProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();
    if (! state.isValid())
        return;
    destData =
        zor::SavedState (state).withLearnedGain (computedGainDb.load()).withLearnedTilt (computedTiltDb.load()).write();
}

// Message thread. A state that is not a usable one changes nothing (see
// SavedState::parse); its learned values play within a learn's limits.
void VeskaProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 0)
        return;
    const auto parsed = zor::SavedState::parse (data, static_cast<size_t> (sizeInBytes));
    if (! parsed.state)
        return;

    const auto complete = parsed.state->withDefaultsFor (getParameters());
    computedGainDb.store (complete.gainDb());
    computedTiltDb.store (complete.tiltDb());
    apvts.replaceState (complete.parameters());
}

// Called by the VST3 client layer for every instance a host creates.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new VeskaProcessor(); }
