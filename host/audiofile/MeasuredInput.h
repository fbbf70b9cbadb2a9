#pragma once

#include "audiofile/AudioFiles.h"
#include "audiofile/FollowingThread.h"
#include "measure/LoudnessFigures.h"
#include "measure/Meters.h"

#include <optional>

// IN, read whole and measured while it is read, on two more threads: its
// loudness, range and loudest stretch on one, its true peak on the other. The
// true peak is not needed before the report, so it goes on beside the learn and
// the passes until truePeak() waits for it.
namespace zor::host
{
class MeasuredInput
{
public:
    MeasuredInput() = default;

    // The loudest stretch is looked for over loudestSeconds.
    juce::Result read (const juce::File& file, double loudestSeconds, const ProgressFn& progress);

    const AudioFile& audio() const noexcept { return in; }

    // After a successful read: everything but the true peak, and then the true peak.
    LoudnessFigures programme();
    TruePeakFigures truePeak();

    // Frees the samples once nothing reads them any more.
    void release() { in.samples.setSize (0, 0); }

private:
    // The threads read `in` and feed the meters: declared after both, so that they go first.
    AudioFile in;
    std::optional<ProgrammeMeter> programmeMeter;
    std::optional<PeakMeter> peakMeter;
    std::optional<FollowingThread> measuring, peaking;

    JUCE_DECLARE_NON_COPYABLE (MeasuredInput)
};
} // namespace zor::host
