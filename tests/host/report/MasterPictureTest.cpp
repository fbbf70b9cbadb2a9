#include "report/MasterPicture.h"
#include "measure/LoudnessFigures.h"
#include "support/CookbookResponse.h"
#include "support/EditorSupport.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>

namespace
{
using namespace zor::test;
using zor::host::MasterPicture;

constexpr double pi = 3.14159265358979323846;
constexpr double fs = 48000.0;
constexpr double seconds = 20.0;
constexpr double overAt = 15.0;
const auto gainDb = 20.0 * std::log10 (2.0); // OUT is IN twice over

// Amplitude of a 997 Hz sine on both channels that reads `lufs`, by the K-weighting's own response.
float sineFor (double lufs)
{
    return static_cast<float> (std::sqrt (std::pow (10.0, (lufs + 0.691) / 10.0) / kWeightingPower (997.0, fs)));
}

// OUT steps from -20 to -10 LUFS halfway, over a faint noise floor, with one
// sample over the ceiling at 15 s; IN is the same at half the amplitude. The
// limiter reduces by 6 dB from 4 to 6 s and by 2 dB from 10 to 10.5 s.
struct Master
{
    juce::AudioBuffer<float> in, out;
    zor::host::MasterPictureData data;

    Master()
        : in (2, static_cast<int> (seconds * fs))
        , out (2, static_cast<int> (seconds * fs))
    {
        std::mt19937 rng (3);
        std::normal_distribution<float> noise (0.0f, 0.001f);
        const auto half = out.getNumSamples() / 2;
        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < out.getNumSamples(); ++n)
            {
                const auto a = sineFor (n < half ? -20.0 : -10.0);
                out.setSample (ch, n, a * static_cast<float> (std::sin (2.0 * pi * 997.0 * n / fs)) + noise (rng));
            }
        out.setSample (0, static_cast<int> (overAt * fs), 1.0f);
        in.makeCopyOf (out);
        in.applyGain (0.5f);

        data.title = "a test programme";
        data.caption = { "settings:", "target -14 LUFS" };
        data.seconds = seconds;
        data.targetLufs = -14.0;
        data.ceilingDbtp = -1.0;
        data.inIntegratedLufs = zor::host::measureLoudness (in, fs).integratedLufs;
        data.outIntegratedLufs = zor::host::measureLoudness (out, fs).integratedLufs;
        data.in = zor::host::measureTimeline (in, fs, false);
        data.out = zor::host::measureTimeline (out, fs, true);
        data.overSeconds = zor::host::measureTruePeak (out, fs, data.ceilingDbtp).overSeconds;
        data.traceSeconds = 0.1;
        data.limiterTrace.assign (static_cast<size_t> (seconds / data.traceSeconds), 0.0f);
        std::fill (data.limiterTrace.begin() + 40, data.limiterTrace.begin() + 60, 6.0f);
        std::fill (data.limiterTrace.begin() + 100, data.limiterTrace.begin() + 105, 2.0f);
        data.inSpectrum = zor::host::measureBandSpectrum (in, fs);
        data.outSpectrum = zor::host::measureBandSpectrum (out, fs);
    }
};

// The mean row of the pixels in columns [x - reach, x + reach] of `area` that
// are mostly `colour` on the plot's ground; none when there are none.
std::optional<double> rowOf (const juce::Image& image, juce::Rectangle<int> area, float x, int reach,
                             juce::Colour colour)
{
    const auto ground = zor::ui::mutableTheme().surface;
    double sum = 0.0;
    int count = 0;
    for (int cx = juce::roundToInt (x) - reach; cx <= juce::roundToInt (x) + reach; ++cx)
        for (int y = area.getY(); y < area.getBottom(); ++y)
            if (coverage (image.getPixelAt (cx, y), colour, ground) > 0.6f)
                sum += y, ++count;
    return count > 0 ? std::optional<double> (sum / count) : std::nullopt;
}

TEST (MasterPicture, CurvesLinesAndMarkersSitWhereTheFiguresSay)
{
    const Master master;
    const MasterPicture picture (master.data);
    const auto image = picture.draw();
    savePng (image, "master-picture.png");
    ASSERT_GE (image.getWidth(), 1200);
    ASSERT_GE (image.getHeight(), 800);

    const auto& theme = zor::ui::mutableTheme();
    const auto outColour = theme.accent, inColour = theme.textMuted;

    // Short-term loudness, once its 3 s lie wholly in either half; IN is dashed,
    // so a few columns either side are searched.
    struct Sample
    {
        const char* what;
        double at, lufs;
        juce::Colour colour;
        int reach;
    };
    const Sample samples[] = {
        { "OUT, first half", 8.0, -20.0, outColour, 0 },
        { "OUT, second half", 18.0, -10.0, outColour, 0 },
        { "IN, first half", 8.0, -20.0 - gainDb, inColour, 8 },
        { "IN, second half", 18.0, -10.0 - gainDb, inColour, 8 },
    };
    for (const auto& s : samples)
    {
        const auto row = rowOf (image, picture.loudnessPlot, picture.timeX (s.at), s.reach, s.colour);
        ASSERT_TRUE (row.has_value()) << s.what;
        EXPECT_NEAR (*row, picture.loudnessY (s.lufs), 3.0) << s.what << " at " << s.at << " s";
    }

    // The target, at 1 s: the curves are far below it there.
    const auto target = rowOf (image, picture.loudnessPlot, picture.timeX (1.0), 0, theme.teal);
    ASSERT_TRUE (target.has_value());
    EXPECT_NEAR (*target, picture.loudnessY (-14.0), 1.0);

    // The planted over, marked at its time and nowhere else.
    ASSERT_EQ (master.data.overSeconds.size(), 1u);
    EXPECT_NEAR (master.data.overSeconds[0], overAt, 0.01);
    const auto marks =
        columnsWhere (image, picture.peakPlot, [&] (juce::Colour p) { return colourDistance (p, theme.danger) < 30; });
    EXPECT_NEAR (marks.first, picture.timeX (overAt), 2.0);
    EXPECT_NEAR (marks.second, picture.timeX (overAt), 2.0);
    const auto ceiling = rowOf (image, picture.peakPlot, picture.timeX (5.0), 0, theme.teal);
    ASSERT_TRUE (ceiling.has_value());
    EXPECT_NEAR (*ceiling, picture.peakY (-1.0), 1.0);

    // The limiter's reduction, under the true peak on the same time axis: its edge
    // at each depth, filled from 0 dB down to it, and nothing where it is 0.
    EXPECT_GE (picture.reductionPlot.getY(), picture.peakPlot.getBottom());
    EXPECT_EQ (picture.reductionPlot.getX(), picture.peakPlot.getX());
    EXPECT_EQ (picture.reductionPlot.getRight(), picture.peakPlot.getRight());
    struct Depth
    {
        double at, reductionDb;
    };
    for (const auto d : { Depth { 5.0, 6.0 }, Depth { 10.25, 2.0 } })
    {
        SCOPED_TRACE (d.at);
        const auto edge = rowOf (image, picture.reductionPlot, picture.timeX (d.at), 0, theme.accentBright);
        ASSERT_TRUE (edge.has_value());
        EXPECT_NEAR (*edge, picture.reductionY (-d.reductionDb), 1.5);
        const auto fill = rowOf (image, picture.reductionPlot, picture.timeX (d.at), 0, theme.accentDeep);
        ASSERT_TRUE (fill.has_value());
        EXPECT_NEAR (*fill, 0.5 * (picture.reductionY (0.0) + picture.reductionY (-d.reductionDb)), 2.0);
    }
    for (const auto at : { 2.0, 8.0, 16.0 })
        EXPECT_FALSE (rowOf (image, picture.reductionPlot, picture.timeX (at), 0, theme.accentDeep).has_value())
            << at << " s";

    // The spectra in a band of the noise floor, away from the tone's peak, where
    // nothing but the gain tells them apart.
    const auto x = picture.frequencyX (5039.7);
    const auto outRow = rowOf (image, picture.spectrumPlot, x, 0, outColour);
    const auto inRow = rowOf (image, picture.spectrumPlot, x, 8, inColour);
    ASSERT_TRUE (outRow.has_value() && inRow.has_value());
    const auto pixelsPerDb = picture.levelY (-1.0) - picture.levelY (0.0);
    EXPECT_NEAR (*inRow - *outRow, gainDb * pixelsPerDb, 2.0);
}

// REF falls 3 dB an octave from -30 dB at 1 kHz: far above the fixture's noise
// floor away from its tone, and a slope no other curve has.
double referenceDb (double hz) { return -30.0 - 3.0 * std::log2 (hz / 1000.0); }

zor::host::MasterPictureData withReference (zor::host::MasterPictureData data)
{
    zor::host::BandSpectrum ref;
    ref.centreHz = data.outSpectrum.centreHz;
    for (const auto hz : ref.centreHz)
        ref.levelDb.push_back (referenceDb (hz));
    data.referenceSpectrum = ref;
    data.referenceName = "a reference.wav";
    data.targetLufs = -11.2;
    data.targetIsReference = true;
    return data;
}

// How many pixels of `area`, on the panel's ground beside a plot, are mostly `colour`.
int pixelsOf (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    const auto ground = zor::ui::mutableTheme().panel;
    int count = 0;
    for (int x = area.getX(); x < area.getRight(); ++x)
        for (int y = area.getY(); y < area.getBottom(); ++y)
            count += coverage (image.getPixelAt (x, y), colour, ground) > 0.6f ? 1 : 0;
    return count;
}

bool sameIn (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    for (int x = area.getX(); x < area.getRight(); ++x)
        for (int y = area.getY(); y < area.getBottom(); ++y)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

TEST (MasterPicture, AReferenceIsAThirdCurveWithItsKeyAndNamesTheTarget)
{
    const Master master;
    const auto data = withReference (master.data);
    const MasterPicture picture (data), plain (master.data);
    const auto image = picture.draw(), without = plain.draw();
    savePng (image, "master-picture-reference.png");
    const auto& theme = zor::ui::mutableTheme();

    // REF's curve, dotted, where its levels put it: at both ends of the range and
    // either side of the tone; nothing of its colour in the plot without it.
    for (const auto hz : { 49.6, 198.4, 5039.7, 12699.2 })
    {
        SCOPED_TRACE (hz);
        const auto row = rowOf (image, picture.spectrumPlot, picture.frequencyX (hz), 4, theme.teal);
        ASSERT_TRUE (row.has_value());
        EXPECT_NEAR (*row, picture.levelY (referenceDb (hz)), 2.0);
        EXPECT_FALSE (rowOf (without, plain.spectrumPlot, plain.frequencyX (hz), 4, theme.teal).has_value());
    }

    // Its key and its file's name in the side column under IN's key; none without.
    const auto& plot = picture.spectrumPlot;
    const auto side = juce::Rectangle<int>::leftTopRightBottom (plot.getRight() + 8, plot.getY() + 40,
                                                                picture.captionArea.getX(), plot.getY() + 100);
    EXPECT_GT (pixelsOf (image, side, theme.teal), 20);
    EXPECT_GT (pixelsOf (image, side, theme.textMuted), 20);
    EXPECT_EQ (pixelsOf (without, side, theme.teal), 0);
    EXPECT_EQ (pixelsOf (without, side, theme.textMuted), 0);

    // The target line stays at REF's loudness, and only its name changes: every
    // pixel that tells the two apart lies right of the plot, level with the line.
    auto asTarget = data;
    asTarget.targetIsReference = false;
    const auto named = MasterPicture (asTarget).draw();
    const auto lineY = picture.loudnessY (data.targetLufs);
    juce::Rectangle<int> differing;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y) != named.getPixelAt (x, y))
                differing =
                    differing.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : differing.getUnion ({ x, y, 1, 1 });
    ASSERT_FALSE (differing.isEmpty());
    EXPECT_GT (differing.getX(), picture.loudnessPlot.getRight());
    EXPECT_GT (differing.getY(), lineY - 8.0f);
    EXPECT_LT (differing.getBottom(), lineY + 8.0f);
    const auto target = rowOf (image, picture.loudnessPlot, picture.timeX (1.0), 0, theme.teal);
    ASSERT_TRUE (target.has_value());
    EXPECT_NEAR (*target, lineY, 1.0);
}

// REF's loudness may lie where none of the targets does: its name still shows,
// clear of the keys above it and of the integrated figures below it.
TEST (MasterPicture, AReferenceLoudnessAnywhereIsNamedClearOfTheKeysAndFigures)
{
    const Master master;
    const auto between = withReference (master.data); // -11.2: its name sits clear as it is
    const MasterPicture picture (between);
    const auto plain = picture.draw();
    const auto& plot = picture.loudnessPlot;
    const auto side = [&] (int top, int bottom)
    { return juce::Rectangle<int>::leftTopRightBottom (plot.getRight() + 1, top, picture.captionArea.getX(), bottom); };
    const auto keys = side (plot.getY(), plot.getY() + 39),
               figures = side (plot.getBottom() - 64, plot.getBottom() + 1);
    for (const auto lufs : { -2.0, -7.0, -36.0, -47.0 })
    {
        SCOPED_TRACE (lufs);
        auto data = between;
        data.targetLufs = lufs;
        const auto image = MasterPicture (data).draw();
        EXPECT_TRUE (sameIn (image, plain, keys));
        EXPECT_TRUE (sameIn (image, plain, figures));
        EXPECT_GT (pixelsOf (image, side (plot.getY(), plot.getBottom()), zor::ui::mutableTheme().teal), 20);
    }
}
} // namespace
