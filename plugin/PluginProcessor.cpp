#include "PluginProcessor.h"
#include "Product.h"
#include "StateValidation.h"
#include "editor/PluginEditor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// The tilt's shelves: the low one at 250 Hz, the high one at 4 kHz.
constexpr double twoPi = 2.0 * 3.14159265358979323846;
constexpr double tiltLowOmega = twoPi * 250.0;
constexpr double tiltHighOmega = twoPi * 4000.0;
constexpr double tiltTwoQ = 1.414;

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

// The meters, the band analysis and the tap see channel 0 and, on a stereo bus,
// channel 1; on a mono bus channel 0 stands in for both.
int secondChannel (int numOutputs) noexcept { return numOutputs >= 2 ? 1 : 0; }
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
    // No rate to design filters for: stay silent until a usable one comes.
    if (! (newSampleRate >= 1.0 && std::isfinite (newSampleRate)))
    {
        learnLengthSamples.store (0, std::memory_order_relaxed);
        return;
    }

    sampleRate = newSampleRate;
    compressor.prepare (sampleRate);

    const auto numChannels = static_cast<size_t> (std::min (getTotalNumOutputChannels(), 2));
    limiter.prepare (sampleRate, numChannels);
    learning.prepare (sampleRate, numChannels);
    outputMeter.prepare (sampleRate, numChannels);

    designTilt (0.0f);

    gainSmoother.reset (sampleRate, zor::product::gainRampSeconds);
    learnLengthSamples.store (static_cast<int32_t> (zor::product::learnSeconds * sampleRate),
                              std::memory_order_relaxed);
    setLatencySamples (static_cast<int> (limiter.getLatencySamples()));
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
        outputLufs.store (zor::LoudnessMeter::noReading);
        return;
    }

    const auto intensity = intensityParam->load() / 100.0f;

    // A host that hands over no channels, or fewer than its bus, gets nothing processed.
    if (numSamples > 0 && buffer.getNumChannels() >= std::max (numOutputs, 1))
    {
        if (analysing.load())
            runAnalysis (buffer);

        const auto bypassed = bypassParam->load() > 0.5f;
        if (bypassed)
            meterOutput (buffer, false);
        else
        {
            replaceNonFinite (buffer);

            const auto tiltDb = intensity * computedTiltDb.load();
            if (tiltDb != designedTiltDb) // the same tilt gives the same coefficients
                designTilt (tiltDb);
            const auto gainDb = intensity * computedGainDb.load();
            gainSmoother.setTargetValue (gainDb > -100.0f ? std::pow (10.0f, 0.05f * gainDb) : 0.0f);
            compressor.configure (intensity);
            limiter.configure (ceilingParam->load());

            const auto channels = static_cast<size_t> (numOutputs);
            const auto inStep = limiter.isPrepared() && outputMeter.isPrepared() && limiter.numChannels == channels
                && outputMeter.channelsMetered() == channels;
            if (inStep && channels == 2)
                processOutputStage<2> (buffer);
            else if (inStep && channels == 1)
                processOutputStage<1> (buffer);
            else
                processStageByStage (buffer);
        }
    }

    outputLufs.store (outputMeter.shortTermLufs());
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
    analysing.store (false);
}

// Audio thread, or the message thread in prepareToPlay. Shelves get -t/2 and
// +t/2 dB; their states run on, so a new tilt takes effect at the block
// boundary without a click.
void VeskaProcessor::designTilt (float tiltDb) noexcept
{
    zor::Biquad low, high;
    low.setLowShelf (tiltLowOmega / sampleRate, std::pow (10.0, (-0.5 * static_cast<double> (tiltDb)) / 40.0),
                     tiltTwoQ);
    high.setHighShelf (tiltHighOmega / sampleRate, std::pow (10.0, (0.5 * static_cast<double> (tiltDb)) / 40.0),
                       tiltTwoQ);
    tiltLowShelf.setCoefficients (low);
    tiltHighShelf.setCoefficients (high);
    designedTiltDb = tiltDb;
}

// Audio thread. Tilt, make-up gain, compressor, limiter, output meter and tap,
// in runs of frames that every stage takes in turn. Within a run, the stages
// whose recurrences can overlap share one loop: tilt, gain and the compressor's
// detector; then the limiter's gain, the meter and the tap. The arithmetic is
// each stage's own, frame for frame.
template <size_t channels>
void VeskaProcessor::processOutputStage (juce::AudioBuffer<float>& buffer) noexcept
{
    using Floats = zor::BiquadPair::Floats;
    constexpr auto run = zor::compressorChunk;
    static_assert (run <= zor::Limiter::maxRun);

    // Locals for the loops: the sample stores could otherwise alias every member.
    auto low = tiltLowShelf, high = tiltHighShelf;
    auto smoother = gainSmoother;
    auto env = compressor.envelope;
    const auto detector = compressor.detector();
    auto lim = limiter.cursor();
    auto meter = outputMeter.cursor();

    auto* x0 = buffer.getWritePointer (0);
    auto* x1 = buffer.getWritePointer (static_cast<int> (channels) - 1);
    const auto numSamples = static_cast<size_t> (buffer.getNumSamples());
    float envelopes[run] {}, gains[run], targets[run];

    for (size_t start = 0; start < numSamples; start += run)
    {
        const auto count = std::min (run, numSamples - start);
        auto* l = x0 + start;
        auto* r = x1 + start;

        auto loudest = 0.0f;
        for (size_t i = 0; i < count; ++i)
        {
            const auto y = high.process (low.process (Floats { l[i], channels == 2 ? r[i] : 0.0f }));
            const auto v = smoother.getNextValue();
            const auto a = y[0] * v;
            auto peak = std::max (0.0f, std::abs (a));
            l[i] = a;
            if constexpr (channels == 2)
            {
                const auto b = y[1] * v;
                peak = std::max (peak, std::abs (b));
                r[i] = b;
            }
            env = detector.follow (env, peak);
            envelopes[i] = env;
            loudest = std::max (loudest, env);
        }

        if (compressor.gainsFor (envelopes, loudest, gains))
            for (size_t i = 0; i < count; ++i)
            {
                l[i] *= gains[i];
                if constexpr (channels == 2)
                    r[i] *= gains[i];
            }

        limiter.targetsFor (l, channels == 2 ? r : nullptr, count, targets);

        for (size_t i = 0; i < count; ++i)
        {
            lim.follow (targets[i]);
            const auto a = lim.exchange (0, l[i]);
            auto b = a;
            l[i] = a;
            if constexpr (channels == 2)
            {
                b = lim.exchange (1, r[i]);
                r[i] = b;
            }
            lim.advance();
            meter.push (Floats { a, b }, channels);
            tap.push ((a + b) * 0.5f);
        }
    }

    tiltLowShelf = low, tiltHighShelf = high;
    gainSmoother = smoother;
    compressor.envelope = env;
    limiter.keep (lim);
    outputMeter.keep (meter, numSamples);
}

// Audio thread: a layout that changed without a new prepareToPlay. The stages
// one after the other over the whole block, each on the channels it was made for.
void VeskaProcessor::processStageByStage (juce::AudioBuffer<float>& buffer) noexcept
{
    using Floats = zor::BiquadPair::Floats;
    const auto numOutputs = getTotalNumOutputChannels();
    const auto numSamples = buffer.getNumSamples();
    auto* x0 = buffer.getWritePointer (0);
    if (numOutputs >= 2)
    {
        auto* x1 = buffer.getWritePointer (1);
        for (int n = 0; n < numSamples; ++n)
        {
            const auto y = tiltHighShelf.process (tiltLowShelf.process (Floats { x0[n], x1[n] }));
            x0[n] = y[0];
            x1[n] = y[1];
        }
    }
    else if (numOutputs == 1)
        for (int n = 0; n < numSamples; ++n)
            x0[n] = tiltHighShelf.process (tiltLowShelf.process (Floats { x0[n], 0.0f }))[0];

    for (int n = 0; n < numSamples; ++n)
    {
        const auto v = gainSmoother.getNextValue();
        for (int ch = 0; ch < numOutputs; ++ch)
            buffer.getWritePointer (ch)[n] *= v;
    }

    compressor.process (buffer.getArrayOfWritePointers(), static_cast<size_t> (buffer.getNumChannels()),
                        static_cast<size_t> (numSamples));
    limiter.process (buffer.getArrayOfWritePointers(), static_cast<size_t> (numOutputs),
                     static_cast<size_t> (numSamples));
    meterOutput (buffer, true);
}

// Audio thread: every output frame to the meter and, when processed, its mono
// mix to the spectrum view's tap.
void VeskaProcessor::meterOutput (const juce::AudioBuffer<float>& buffer, bool feedTap) noexcept
{
    const auto numOutputs = getTotalNumOutputChannels();
    const auto* x0 = buffer.getReadPointer (0);
    const auto* x1 = buffer.getReadPointer (secondChannel (numOutputs));
    const float* frames[] = { x0, x1 };
    outputMeter.pushBlock (frames, static_cast<size_t> (numOutputs), static_cast<size_t> (buffer.getNumSamples()));
    if (feedTap)
        for (int n = 0; n < buffer.getNumSamples(); ++n)
            tap.push ((x0[n] + x1[n]) * 0.5f);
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
    auto state = apvts.copyState();
    if (! state.isValid())
        return;

    state.setProperty ("computedGainDb", static_cast<double> (computedGainDb.load()), nullptr);
    state.setProperty ("computedTiltDb", static_cast<double> (computedTiltDb.load()), nullptr);

    juce::MemoryOutputStream stream (destData, false);
    state.writeToStream (stream);
}

namespace
{
// Far beyond what an analysis gives (maxLearnedGainDb, maxLearnedTiltDb), yet
// far below where the tilt shelves or the make-up gain would overflow to
// infinity and leave NaN in every filter and envelope for the rest of the session. Any finite gain below is fine:
// the output stage takes -100 dB and less as silence.
constexpr float maxRestoredDb = 100.0f;

bool usableLearnedValues (float gainDb, float tiltDb) noexcept
{
    return std::isfinite (gainDb) && gainDb <= maxRestoredDb && std::abs (tiltDb) <= maxRestoredDb;
}

// The parameter tree takes a child's "value" as it is; a NaN would pass its
// range's clamping and reach the audio thread.
bool parameterValuesAreNumbers (const juce::ValueTree& tree)
{
    for (const auto& child : tree)
        if (child.hasProperty ("value") && std::isnan (static_cast<float> (child.getProperty ("value"))))
            return false;
    return true;
}
} // namespace

// Message thread. Damaged data changes nothing: see isCompleteValueTree; values
// that are not numbers, or learned values no analysis could mean, count as damage.
void VeskaProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 0 || ! zor::isCompleteValueTree (data, static_cast<size_t> (sizeInBytes)))
        return;

    juce::MemoryInputStream stream (data, static_cast<size_t> (sizeInBytes), false);
    const auto tree = juce::ValueTree::readFromStream (stream);
    if (! tree.isValid())
        return;

    const auto gainDb = static_cast<float> (static_cast<double> (tree.getProperty ("computedGainDb", 0.0)));
    const auto tiltDb = static_cast<float> (static_cast<double> (tree.getProperty ("computedTiltDb", 0.0)));
    if (! usableLearnedValues (gainDb, tiltDb) || ! parameterValuesAreNumbers (tree))
        return;

    computedGainDb.store (gainDb);
    computedTiltDb.store (tiltDb);
    apvts.replaceState (tree);
}

// Called by the VST3 client layer for every instance a host creates.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new VeskaProcessor(); }
