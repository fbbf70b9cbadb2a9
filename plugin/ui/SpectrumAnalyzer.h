#pragma once

#include "dsp/AnalysisTap.h"

#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace zor::ui
{
// The live output spectrum: the newest 2048 samples of the processor's tap,
// windowed and transformed on the message thread about 30 times a second, each
// bin eased towards its new level and drawn on a logarithmic axis.
class SpectrumAnalyzer
    : public juce::Component
    , public juce::Timer
{
public:
    static constexpr int fftOrder = 11;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int numBins = fftSize / 2;

    // Message thread. The tap must outlive the view.
    explicit SpectrumAnalyzer (zor::AnalysisTap& tap);
    ~SpectrumAnalyzer() override;

    void paint (juce::Graphics& g) override;

    // Message thread: one analysis step, then a repaint. The timer takes one
    // about 30 times a second; an offline host takes them at the pace of its audio.
    void takeLook();

    // The smoothed display level of a bin, 0 (−90 dB or less) to 1 (0 dB or more).
    float getLevel (int bin) const noexcept { return levels[static_cast<size_t> (bin)]; }

    // The level a bin heads for, from the magnitude of the unscaled transform.
    static float targetLevel (float magnitude) noexcept;

    // One tick of easing: 35 % of the way from the shown level to the target.
    static float smoothed (float level, float target) noexcept;

    // Where a bin and a level land in a view of the given size. Bins are placed as
    // if the rate were 48 kHz, 20 Hz to 20 kHz across the plot.
    static float binX (int bin, float width) noexcept;
    static float levelY (float level, float height) noexcept;

    // Row of grid line k (1 to 3) in a view of the given height.
    static int gridLineY (int k, float height) noexcept;

private:
    void timerCallback() override;

    zor::AnalysisTap& tapRef;
    juce::dsp::FFT fft { fftOrder };
    juce::dsp::WindowingFunction<float> window { static_cast<size_t> (fftSize),
                                                 juce::dsp::WindowingFunction<float>::hann, true };
    std::array<float, 2 * fftSize> fftData {};
    std::array<float, numBins> levels {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumAnalyzer)
};
} // namespace zor::ui
