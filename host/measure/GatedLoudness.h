#pragma once

#include <vector>

// Integrated loudness, loudness range and sample peak of a whole programme,
// built to read what libebur128 reads with EBUR128_MODE_I | EBUR128_MODE_LRA |
// EBUR128_MODE_SAMPLE_PEAK (block lists, no histogram), in a fraction of its
// time: the K-weighting runs once per sample with two channels to a vector, and
// only each 100 ms step's energy is kept, so the 400 ms blocks and the 3 s
// windows are sums of steps rather than sums of samples again.
namespace zor::host
{
class GatedLoudness
{
public:
    // The rate must be a whole number of hertz from 16 to 2822400 and there must
    // be 1 to 64 channels, as libebur128 takes them, laid out as its default map
    // reads them: L, R, C, LFE (not measured), Ls, Rs, any more not measured;
    // four channels are L, R, Ls, Rs and five L, R, C, Ls, Rs. Surrounds weigh 1.41.
    // Room is reserved for expectedSeconds of steps, so that process() does not
    // allocate; a longer input is still measured right, but the step list then
    // grows inside process(), doubling, between two steps.
    // Throws std::invalid_argument on a bad rate, channel count or duration.
    GatedLoudness (double sampleRate, int channels, double expectedSeconds = 3600.0);

    // Planar frames, any block length; the figures do not depend on the split.
    void process (const float* const* channelData, int numFrames) noexcept;

    // Forgets the audio; keeps the reserved room.
    void reset() noexcept;

    // BS.1770-4: 400 ms blocks every 100 ms, gated at -70 LUFS and then 10 LU
    // below the mean of those left; -infinity when no block passes (or none is
    // complete yet: a partial block at the end is not counted).
    double integratedLufs() const;

    // The same gating over step energies as stepEnergy() gives them, made
    // elsewhere (an estimate of a programme not rendered whole).
    static double integratedLufs (const std::vector<double>& stepEnergies);
    static constexpr double absoluteGateLufs = -70.0;

    // EBU Tech 3342 as libebur128 reads it: 3 s windows ending at 3 s, 4 s,
    // 5 s..., gated at -70 LUFS and then 20 LU below the mean of those left,
    // the 95th less the 10th percentile; 0 when no window passes.
    double loudnessRangeLu() const;

    // Linear, largest over all channels (or of one, measured or not); NaNs skipped.
    double samplePeak() const noexcept;
    double samplePeak (int channel) const;

    // Frames in a 100 ms step, rounded as libebur128 rounds them.
    int stepFrames() const noexcept { return stepLength; }

    // Whole steps so far, and step i's mean K-weighted energy over its frames,
    // channels summed with their weights, as ebur128_loudness_window (st, 100)
    // reads right after the step (where rate / 10 is whole). The mean of n
    // consecutive steps is the ungated energy of that stretch.
    int steps() const noexcept { return static_cast<int> (stepSums.size()); }
    double stepEnergy (int i) const;

    // -0.691 + 10 log10 (meanEnergy), rounded as libebur128 rounds it; -infinity for 0.
    static double toLufs (double meanEnergy);

private:
    void finishStep();
    // Blocks of four steps' sums, each divided by `blockDivisor`, gated.
    static double gated (const std::vector<double>& sums, double blockDivisor);

    // Two channels filtered side by side; a lone channel fills both lanes.
    struct Pair
    {
        int first = 0;
        int second = 0;
        bool alone = false;
        // Newest state first, each [lane]; the step's sums of squares.
        double v[4][2] {};
        double energy[2] {};
    };

    int numChannels = 0;
    int stepLength = 0;
    int stepFilled = 0;
    double b[5] {};
    double a[5] {};
    std::vector<Pair> pairs;
    std::vector<double> weights;
    std::vector<float> peaks;
    // Per step: the channels' weighted sums of squares, not yet divided by stepLength.
    std::vector<double> stepSums;
};

} // namespace zor::host
