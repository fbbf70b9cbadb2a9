#pragma once

#include "PluginProcessor.h"
#include "ui/LabeledKnob.h"
#include "ui/SpectrumAnalyzer.h"
#include "ui/ZorLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// The plug-in's window: header with the limiter's and the bypass toggles, the output spectrum, the
// row of controls and the readout panel. It only reads the processor's atomics
// and its tap; the learn button is its one call into the processor.
class VeskaEditor
    : public juce::AudioProcessorEditor
    , public juce::Timer
{
public:
    // Message thread, like everything else here.
    explicit VeskaEditor (VeskaProcessor& owner);
    ~VeskaEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    juce::Rectangle<int> getReadoutArea() const noexcept { return readoutArea; }
    zor::ui::SpectrumAnalyzer& spectrumView() noexcept { return spectrum; }

    // The readout texts: one decimal, a minus sign kept on a value that rounds to
    // zero, no plus sign; a loudness at or below −99 is no reading.
    static juce::String decibelText (float valueDb);
    static juce::String loudnessText (float lufs);
    static juce::String statusText (bool analysing);

    // Where the status line and the three readout boxes sit in the readout panel.
    struct ReadoutBoxes
    {
        juce::Rectangle<int> status, gain, tilt, loudness;
    };
    static ReadoutBoxes readoutBoxes (juce::Rectangle<int> panel);

private:
    VeskaProcessor& processorRef;
    zor::ui::ZorLookAndFeel lnf;
    zor::ui::SpectrumAnalyzer spectrum;
    std::unique_ptr<zor::ui::LabeledKnob> intensityKnob;
    std::unique_ptr<zor::ui::LabeledKnob> ceilingKnob;
    juce::TextButton learnButton { "VESKA" };
    juce::TextButton bypassButton { "BYPASS" };
    juce::TextButton limiterButton { "TRUE PEAK" }; // lit: the limiter holds the true peak
    juce::ComboBox targetBox;
    juce::ComboBox toneBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> targetAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> toneAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> limiterAttachment;
    juce::Rectangle<int> readoutArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeskaEditor)
};
