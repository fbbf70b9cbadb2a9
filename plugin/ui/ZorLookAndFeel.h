#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zor::ui
{
// The theme's colours for the standard controls, and the kit's knob for every
// rotary slider. Installed once on the editor; every child inherits it.
class ZorLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ZorLookAndFeel();
    ~ZorLookAndFeel() override;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
};
} // namespace zor::ui
