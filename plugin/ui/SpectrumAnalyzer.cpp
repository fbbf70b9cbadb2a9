/*
 * Turns the tap's newest samples into eased per-bin levels and draws them as a filled curve over a
 * grid. Each timer tick calls takeLook, which copies a snapshot into fftData, applies the Hann
 * window, replaces the samples with bin magnitudes in place and moves every shown level 35 %
 * towards its target. paint reads only levels and the view's size. The static helpers depend on
 * their arguments alone, so the drawing geometry can be computed outside a paint.
 */
#include "SpectrumAnalyzer.h"
#include "Theme.h"

#include <algorithm>
#include <cmath>

namespace zor::ui
{
namespace
{
constexpr float margin = 8.0f;
constexpr float nominalRate = 48000.0f;
constexpr float lowestHz = 20.0f;
constexpr float decades = 3.0f; // 20 Hz to 20 kHz
} // namespace

// snapshot writes straight into fftData, and the window and the transform read fftSize samples
// from it, so the two sizes must agree.
static_assert (SpectrumAnalyzer::fftSize == static_cast<int> (zor::AnalysisTap::snapshotSize));

SpectrumAnalyzer::SpectrumAnalyzer (zor::AnalysisTap& tap)
    : tapRef (tap)
{
    startTimer (33);
}

SpectrumAnalyzer::~SpectrumAnalyzer() { stopTimer(); }

float SpectrumAnalyzer::targetLevel (float magnitude) noexcept
{
    // Dividing by fftSize scales the unscaled transform: a magnitude of fftSize is 0 dB, giving
    // level 1, and one of fftSize / 1000 is −60 dB, giving (−60 + 90) / 90 ≈ 0.33.
    const auto dB = juce::Decibels::gainToDecibels (magnitude / static_cast<float> (fftSize));
    return juce::jlimit (0.0f, 1.0f, (dB + 90.0f) / 90.0f);
}

// The gap to the target shrinks by a factor of 0.65 each tick: from 0 towards 1 the level reads
// 0.35, then 0.5775.
float SpectrumAnalyzer::smoothed (float level, float target) noexcept { return level + (target - level) * 0.35f; }

float SpectrumAnalyzer::binX (int bin, float width) noexcept
{
    // Bins are 48000 / 2048 = 23.4375 Hz apart. Bin 853 (about 19.99 kHz) lands just left of the
    // right edge, and every bin from 854 up is clamped onto it.
    const auto hz = static_cast<float> (bin) * nominalRate / static_cast<float> (fftSize);
    const auto fraction = (std::log10 (std::max (hz, lowestHz)) - std::log10 (lowestHz)) / decades;
    return margin + (width - 2.0f * margin) * juce::jlimit (0.0f, 1.0f, fraction);
}

float SpectrumAnalyzer::levelY (float level, float height) noexcept
{
    // Level 0 sits on the bottom inner edge (height − margin) and level 1 on the top one (margin).
    return (height - margin) - (height - 2.0f * margin) * level;
}

int SpectrumAnalyzer::gridLineY (int k, float height) noexcept
{
    return static_cast<int> (height * static_cast<float> (k) / 4.0f);
}

void SpectrumAnalyzer::timerCallback() { takeLook(); }

void SpectrumAnalyzer::takeLook()
{
    tapRef.snapshot (fftData.data());
    window.multiplyWithWindowingTable (fftData.data(), static_cast<size_t> (fftSize));
    // After this call the first numBins floats hold the magnitudes.
    fft.performFrequencyOnlyForwardTransform (fftData.data());

    // Bins above numBins mirror the ones below and are not shown.
    for (size_t k = 0; k < levels.size(); ++k)
        levels[k] = smoothed (levels[k], targetLevel (fftData[k]));

    repaint();
}

void SpectrumAnalyzer::paint (juce::Graphics& g)
{
    const auto& theme = mutableTheme();
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());

    g.setColour (theme.panel);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, theme.cornerRadius);

    // Each line is inset 6 px at both ends, so it is only drawn when the view is wider than 12 px.
    if (w - 6.0f > 6.0f)
    {
        g.setColour (theme.track.withAlpha (0.6f));
        for (int k = 1; k <= 3; ++k)
            g.drawHorizontalLine (gridLineY (k, h), 6.0f, w - 6.0f);
    }

    // DC has no place on a logarithmic axis.
    juce::Path curve;
    curve.preallocateSpace (3 * numBins);
    curve.startNewSubPath (binX (1, w), levelY (levels[1], h));
    for (int i = 2; i < numBins; ++i)
        curve.lineTo (binX (i, w), levelY (levels[static_cast<size_t> (i)], h));

    // The fill is a copy of the curve closed down to the bottom inner edge, while the curve itself
    // stays open for the stroke.
    auto fill = curve;
    fill.lineTo (w - margin, h - margin);
    fill.lineTo (margin, h - margin);
    fill.closeSubPath();
    // The gradient runs vertically from the top margin to the bottom margin.
    g.setGradientFill (juce::ColourGradient (theme.accent.withAlpha (0.35f), 0.0f, margin,
                                             theme.accentDeep.withAlpha (0.05f), 0.0f, h - margin, false));
    g.fillPath (fill);

    g.setColour (theme.accentBright);
    g.strokePath (curve, juce::PathStrokeType (1.5f));

    g.setColour (theme.textDim);
    g.setFont (monoFont (theme.smallSize, true));
    g.drawText ("SPECTRUM", getLocalBounds().toFloat().reduced (10.0f, 6.0f), juce::Justification::topLeft, true);
}
} // namespace zor::ui
