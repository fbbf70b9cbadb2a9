#pragma once

#include "audiofile/AudioInput.h"
#include "measure/LoudnessFigures.h"
#include "measure/Meters.h"
#include "measure/Spectrum.h"
#include "measure/Timeline.h"

#include <optional>
#include <vector>

// IN read through once, in chunks, and measured as it is read on threads of
// its own: its loudness, range, loudest stretch and 100 ms steps on one, its
// true peak on another, and for a picture its timeline and spectrum on a third.
namespace zor::host
{
class MeasuredInput
{
public:
    // The loudest stretch and the overs as `options` ask.
    juce::Result read (AudioInput& input, const MeasureOptions& options, bool forPicture,
                       const ProgressFn& progress = {});

    // After a successful read.
    LoudnessFigures programme() const { return programmeFigures; }
    const TruePeakFigures& truePeak() const noexcept { return peakFigures; }
    // Each whole 100 ms step's K-weighted energy, over the whole file.
    const std::vector<double>& stepEnergies() const noexcept { return steps; }
    int stepFrames() const noexcept { return stepLength; }
    // With forPicture.
    const Timeline& timeline() const noexcept { return overTime; }
    const BandSpectrum& spectrum() const noexcept { return bands; }

private:
    LoudnessFigures programmeFigures;
    TruePeakFigures peakFigures;
    std::vector<double> steps;
    int stepLength = 0;
    Timeline overTime;
    BandSpectrum bands;
};
} // namespace zor::host
