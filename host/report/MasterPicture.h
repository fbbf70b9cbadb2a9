#pragma once

#include "measure/Spectrum.h"
#include "measure/Timeline.h"

#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <vector>

// One picture of a master, in the editor's theme: IN's and OUT's short-term
// loudness over time against the target, OUT's true peak against the ceiling
// with its overs and the limiter's gain reduction under it, both long-term
// spectra (and a reference's, when mastered toward one), and a caption with
// the figures. IN is dashed, OUT solid and REF dotted, so the picture still
// reads when printed in grey.
namespace zor::host
{
struct MasterPictureData
{
    juce::String title; // what was mastered, for the heading
    juce::StringArray caption; // settings and figures, a line each
    double seconds = 0.0;
    double targetLufs = -14.0;
    double ceilingDbtp = -1.0;
    double inIntegratedLufs = 0.0, outIntegratedLufs = 0.0;
    Timeline in, out; // out with its true peak
    std::vector<double> overSeconds;
    std::vector<float> limiterTrace; // the limiter's largest reduction in each traceSeconds, dB
    double traceSeconds = 0.1;
    BandSpectrum inSpectrum, outSpectrum;
    std::optional<BandSpectrum> referenceSpectrum; // drawn as a third curve when there is one
    juce::String referenceName; // REF's file name, for the spectrum's key
    bool targetIsReference = false; // targetLufs is REF's loudness: the target line is named REF
};

class MasterPicture
{
public:
    static constexpr int width = 1400, height = 900;

    // The axes' ranges; values beyond them are drawn at the edge.
    static constexpr double loudnessTop = 0.0, loudnessBottom = -48.0; // LUFS
    static constexpr double peakTop = 3.0, peakBottom = -21.0; // dBTP
    static constexpr double reductionTop = 0.0, reductionBottom = -12.0; // dB of gain
    static constexpr double levelTop = 0.0, levelBottom = -96.0; // dB
    static constexpr double lowestHz = 20.0, highestHz = 20000.0;

    explicit MasterPicture (MasterPictureData data);

    // Software-rendered, as the editor's snapshot is: the same pixels on any machine.
    juce::Image draw() const;

    // Where a value lands, in pixels of the picture.
    float timeX (double seconds) const noexcept;
    float loudnessY (double lufs) const noexcept;
    float peakY (double dbtp) const noexcept;
    float reductionY (double reductionDb) const noexcept; // a reduction of 3 dB sits at -3
    float frequencyX (double hz) const noexcept;
    float levelY (double db) const noexcept;

    // The plots' areas (inside their axes) and the caption's; the reduction's
    // plot is under the true peak's, in its panel, on the same time axis.
    juce::Rectangle<int> loudnessPlot, peakPlot, reductionPlot, spectrumPlot, captionArea;

private:
    void drawLoudness (juce::Graphics&) const;
    void drawPeaks (juce::Graphics&) const;
    void drawReduction (juce::Graphics&) const;
    void drawSpectra (juce::Graphics&) const;
    void drawCaption (juce::Graphics&) const;

    MasterPictureData data;
};

// The picture as a PNG file's bytes; false if it could not be encoded.
bool encodeMasterPicture (const MasterPicture& picture, juce::MemoryBlock& png);
} // namespace zor::host
