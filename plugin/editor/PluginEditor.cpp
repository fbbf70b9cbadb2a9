#include "PluginEditor.h"
#include "ui/Theme.h"

#include <algorithm>

VeskaEditor::VeskaEditor (VeskaProcessor& owner)
    : juce::AudioProcessorEditor (owner)
    , processorRef (owner)
    , spectrum (owner.tap)
{
    setLookAndFeel (&lnf);
    addAndMakeVisible (spectrum);

    intensityKnob = std::make_unique<zor::ui::LabeledKnob> (processorRef.apvts, Params::intensity, "INTENSITY");
    ceilingKnob = std::make_unique<zor::ui::LabeledKnob> (processorRef.apvts, Params::ceiling, "CEILING");
    addAndMakeVisible (*intensityKnob);
    addAndMakeVisible (*ceilingKnob);

    learnButton.onClick = [this] { processorRef.startLearning(); };
    addAndMakeVisible (learnButton);

    // Item IDs are the choice index plus one, and must exist before the attachments
    // select the parameter's current item.
    targetBox.addItemList (processorRef.apvts.getParameter (Params::target)->getAllValueStrings(), 1);
    toneBox.addItemList (processorRef.apvts.getParameter (Params::tone)->getAllValueStrings(), 1);
    addAndMakeVisible (targetBox);
    addAndMakeVisible (toneBox);
    targetAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (
        processorRef.apvts, Params::target, targetBox);
    toneAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (processorRef.apvts,
                                                                                               Params::tone, toneBox);

    bypassButton.setClickingTogglesState (true);
    addAndMakeVisible (bypassButton);
    bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        processorRef.apvts, Params::bypass, bypassButton);

    // Two choices, so a toggle: off is "Classic", on is "True peak".
    limiterButton.setClickingTogglesState (true);
    addAndMakeVisible (limiterButton);
    limiterAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        processorRef.apvts, Params::limiter, limiterButton);

    // Children made before they had this parent copied some colours from the
    // default look-and-feel (a slider's value box, a combo box's text); adding a
    // child does not tell it of a new one, so the change is passed down again.
    sendLookAndFeelChange();

    startTimer (66);
    // Last, so that the first resized() finds every child in place.
    setSize (800, 520);
}

VeskaEditor::~VeskaEditor()
{
    stopTimer();
    // Before any member dies: no child may be left pointing at a dead look-and-feel.
    setLookAndFeel (nullptr);
}

void VeskaEditor::resized()
{
    auto area = getLocalBounds().reduced (18);

    auto header = area.removeFromTop (56);
    header.removeFromLeft (200); // title zone, painted
    bypassButton.setBounds (header.removeFromRight (92).reduced (4, 12));
    limiterButton.setBounds (header.removeFromRight (120).reduced (4, 12));

    area.removeFromTop (6);
    spectrum.setBounds (area.removeFromTop (210));
    area.removeFromTop (12);

    readoutArea = area.removeFromBottom (70);
    area.removeFromBottom (12);

    auto row = area;
    learnButton.setBounds (row.removeFromLeft (150).reduced (6, 24));

    auto column = row.removeFromLeft (200).reduced (6, 18);
    targetBox.setBounds (column.removeFromTop (column.getHeight() / 2 - 4));
    column.removeFromTop (8);
    toneBox.setBounds (column);

    const auto knobWidth = row.getWidth() / 2;
    intensityKnob->setBounds (row.removeFromLeft (knobWidth).reduced (8));
    ceilingKnob->setBounds (row.removeFromLeft (knobWidth).reduced (8));
}

// Message thread: the readouts follow the processor's atomics.
void VeskaEditor::timerCallback() { repaint(); }

juce::String VeskaEditor::decibelText (float valueDb) { return juce::String (valueDb, 1) + " dB"; }

juce::String VeskaEditor::loudnessText (float lufs)
{
    return lufs <= -99.0f ? juce::String ("-inf") : juce::String (lufs, 1);
}

juce::String VeskaEditor::statusText (bool analysing)
{
    // Written as UTF-8 bytes: a plain literal must stay ASCII.
    return analysing ? juce::String::fromUTF8 ("ANALYSING\xe2\x80\xa6") : juce::String ("LEARNED");
}

VeskaEditor::ReadoutBoxes VeskaEditor::readoutBoxes (juce::Rectangle<int> panel)
{
    auto inner = panel.reduced (12);
    ReadoutBoxes boxes;
    boxes.status = inner.withHeight (std::min (16, inner.getHeight()));

    auto row = inner;
    row.removeFromTop (16);
    const auto columnWidth = row.getWidth() / 3;
    boxes.gain = row.removeFromLeft (columnWidth);
    boxes.tilt = row.removeFromLeft (columnWidth);
    boxes.loudness = row; // takes the remainder pixels
    return boxes;
}

void VeskaEditor::paint (juce::Graphics& g)
{
    using zor::ui::monoFont;
    using zor::ui::sansFont;
    const auto& theme = zor::ui::mutableTheme();

    g.fillAll (theme.background);

    const auto drawText = [&g] (const juce::String& text, juce::Rectangle<int> area, juce::Justification just)
    { g.drawText (text, area.toFloat(), just, true); };

    g.setColour (theme.accent);
    g.setFont (monoFont (theme.smallSize + 1.0f, true));
    drawText ("ZOR", { 20, 16, 60, 14 }, juce::Justification::left);
    g.setColour (theme.text);
    g.setFont (sansFont (theme.titleSize, true));
    drawText ("VESKA", { 20, 28, 360, 30 }, juce::Justification::left);
    g.setColour (theme.textDim);
    g.setFont (sansFont (theme.smallSize + 1.0f, false));
    drawText ("Master Veskant", { 20, 58, 360, 16 }, juce::Justification::left);

    g.setColour (theme.panel);
    g.fillRoundedRectangle (readoutArea.toFloat(), theme.cornerRadius);

    const auto boxes = readoutBoxes (readoutArea);
    const auto analysing = processorRef.analysing.load();
    g.setColour (analysing ? theme.accentBright : theme.textDim);
    g.setFont (monoFont (theme.smallSize, true));
    drawText (statusText (analysing), boxes.status, juce::Justification::centredLeft);

    const auto drawReadout =
        [&] (juce::Rectangle<int> box, const juce::String& label, const juce::String& value, juce::Colour colour)
    {
        g.setColour (theme.textDim);
        g.setFont (monoFont (theme.smallSize, false));
        drawText (label, box.removeFromTop (std::min (14, box.getHeight())), juce::Justification::centredLeft);
        g.setColour (colour);
        // A fixed size: the value line is 16 high and the figure may reach past it.
        g.setFont (monoFont (18.0f, true));
        drawText (value, box, juce::Justification::centredLeft);
    };

    drawReadout (boxes.gain, "GAIN", decibelText (processorRef.computedGainDb.load()), theme.accent);
    drawReadout (boxes.tilt, "TILT", decibelText (processorRef.computedTiltDb.load()), theme.accentBright);
    drawReadout (boxes.loudness, "OUT LUFS", loudnessText (processorRef.outputLufs.load()), theme.tealBright);
}
