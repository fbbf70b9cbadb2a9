/*
 * Draws a fixed-size picture of a master, which can be encoded as a PNG: a title, then three
 * stacked panels beside a caption column. The constructor works out every plot rectangle once,
 * from the fixed width and height and not from the data. draw() paints the background and title,
 * then the loudness panel, the peak panel with the limiter's reduction beneath it, the spectra and
 * the caption. Each panel maps its values to pixels in its rectangles through the member functions
 * for seconds, LUFS, dBTP, dB and hertz. The helpers here share one set of margins, so drawPanel
 * can rebuild a panel from its plot by the same amounts that plotIn trimmed off.
 */
#include "report/MasterPicture.h"

#include "ui/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace zor::host
{
namespace
{
using zor::ui::monoFont;
using zor::ui::sansFont;

constexpr int margin = 24;
constexpr int captionWidth = 330;
constexpr int axisWidth = 58; // the value labels left of a plot
constexpr int sideWidth = 128; // the labels right of a plot
constexpr int headingHeight = 24;
constexpr int ticksHeight = 36; // the labels under a plot, and the axis' name

// Reads the shared theme at each call, so colours and sizes follow whatever it holds when drawing
// happens.
const zor::ui::Theme& theme() { return zor::ui::mutableTheme(); }

// IN is dashed and dim, OUT solid, bright and thicker, REF dotted in the
// target's teal (its loudness is the target): told apart in grey too.
struct Style
{
    juce::Colour colour;
    float thickness;
    std::vector<float> dashes; // dash and gap lengths; none for a solid stroke
};
Style inStyle() { return { theme().textMuted, 1.6f, { 7.0f, 5.0f } }; }
Style outStyle() { return { theme().accent, 2.4f, {} }; }
Style referenceStyle() { return { theme().teal, 2.4f, { 2.0f, 3.0f } }; }
// The limiter's reduction hangs from 0 dB as a meter's does, filled dark under a bright edge.
Style reductionStyle() { return { theme().accentBright, 1.6f, {} }; }
// Height of the limiter's reduction plot and of the gap above it, both cut from the bottom of the
// peak plot in the constructor.
constexpr int reductionHeight = 64, reductionGap = 10;

float mapLinear (double value, double top, double bottom, juce::Rectangle<int> area) noexcept
{
    // Values outside the range are clamped to its edge. A value that is not finite goes to top if
    // it is positive and to bottom otherwise, so -inf and NaN both land on the floor. Example:
    // with top 0, bottom -36 and an area 270 px high, the value -9 lands 9 / 36 × 270 = 67.5 px
    // below the area's top.
    const auto v = std::isfinite (value) ? std::clamp (value, bottom, top) : (value > 0 ? top : bottom);
    return static_cast<float> (area.getY() + (top - v) / (top - bottom) * area.getHeight());
}

// The plot's area inside a panel: heading above, value labels left, side labels right, ticks below.
juce::Rectangle<int> plotIn (juce::Rectangle<int> panel)
{
    // The extra 8 px leave a gap between the heading and the plot.
    return panel.withTrimmedTop (headingHeight + 8)
        .withTrimmedLeft (axisWidth)
        .withTrimmedRight (sideWidth)
        .withTrimmedBottom (ticksHeight);
}

void drawPanel (juce::Graphics& g, juce::Rectangle<int> plot, const juce::String& heading)
{
    // Undoes plotIn's trims by negative amounts, then grows 8 px on each side to make up for the
    // constructor's reduced (8). The rounded panel therefore fills the strip the constructor gave
    // it, with the labels and heading inside.
    const auto panel = plot.withTrimmedTop (-(headingHeight + 8))
                           .withTrimmedLeft (-axisWidth)
                           .withTrimmedRight (-sideWidth)
                           .withTrimmedBottom (-ticksHeight)
                           .expanded (8);
    g.setColour (theme().panel);
    g.fillRoundedRectangle (panel.toFloat(), theme().cornerRadius);
    g.setColour (theme().surface);
    g.fillRect (plot);
    g.setColour (theme().text);
    g.setFont (sansFont (theme().headingSize, true));
    g.drawText (heading, panel.reduced (14, 8).withHeight (headingHeight).toFloat(), juce::Justification::left);
}

void drawStroke (juce::Graphics& g, const juce::Path& path, const Style& style)
{
    g.setColour (style.colour);
    // Butt caps make each dash end square at its given length.
    juce::PathStrokeType stroke (style.thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    if (style.dashes.empty())
    {
        g.strokePath (path, stroke);
        return;
    }
    juce::Path dashed;
    // createDashedStroke produces the outline of the stroke, so that outline is filled rather than
    // stroked.
    stroke.createDashedStroke (dashed, path, style.dashes.data(), static_cast<int> (style.dashes.size()));
    g.fillPath (dashed);
}

// A curve through (x, y) points; a value that is not finite (silence) breaks it.
template <typename XOf, typename YOf>
void drawCurve (juce::Graphics& g, juce::Rectangle<int> plot, size_t count, XOf xOf, YOf yOf,
                const std::vector<double>& values, const Style& style)
{
    juce::Path path;
    // True while a subpath is in progress. A value that is not finite resets it, so the next
    // finite point starts a new subpath instead of drawing a line across the silence.
    bool open = false;
    for (size_t i = 0; i < count; ++i)
    {
        if (! std::isfinite (values[i]))
        {
            open = false;
            continue;
        }
        const juce::Point<float> p { xOf (i), yOf (values[i]) };
        if (open)
            path.lineTo (p);
        else
            path.startNewSubPath (p);
        open = true;
    }
    // The clip keeps the stroke's width from spilling past the plot's edges, and it is restored
    // when clip goes out of scope.
    juce::Graphics::ScopedSaveState clip (g);
    g.reduceClipRegion (plot);
    drawStroke (g, path, style);
}

// Grid lines and their labels every `step` from bottom to top; the unit is in the heading.
void drawValueAxis (juce::Graphics& g, juce::Rectangle<int> plot, double top, double bottom, double step,
                    const std::function<float (double)>& yOf)
{
    g.setFont (monoFont (theme().smallSize + 1.0f, false));
    // The 1e-9 slack keeps the top line from being lost to rounding in the repeated additions;
    // e.g. from -36 to 0 in steps of 6 it draws seven lines.
    for (auto v = bottom; v <= top + 1e-9; v += step)
    {
        const auto y = yOf (v);
        g.setColour (theme().track);
        g.drawHorizontalLine (juce::roundToInt (y), static_cast<float> (plot.getX()),
                              static_cast<float> (plot.getRight()));
        g.setColour (theme().textMuted);
        // Labels are rounded to whole numbers and right-aligned, ending 8 px before the plot.
        g.drawText (juce::String (juce::roundToInt (v)),
                    juce::Rectangle<float> (static_cast<float> (plot.getX() - axisWidth), y - 7.0f,
                                            static_cast<float> (axisWidth - 8), 14.0f),
                    juce::Justification::right);
    }
}

// The name of a plot's horizontal axis, under its labels.
void drawAxisName (juce::Graphics& g, juce::Rectangle<int> plot, const juce::String& name)
{
    g.setColour (theme().textMuted);
    g.setFont (monoFont (theme().smallSize + 1.0f, false));
    // Placed 19 px below the plot, under the tick labels that start 4 px below it.
    g.drawText (name,
                juce::Rectangle<float> (static_cast<float> (plot.getX()), static_cast<float> (plot.getBottom() + 19),
                                        static_cast<float> (plot.getWidth()), 14.0f),
                juce::Justification::centred);
}

// Round steps for a time axis: some 6 to 14 labels over the programme.
double timeStep (double seconds)
{
    // Takes the first step that gives at most 14 intervals. Example: for 200 s, 10 s gives 20
    // intervals and 15 s gives about 13.3, so the step is 15 s.
    for (const auto step : { 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0, 1800.0 })
        if (seconds / step <= 14.0)
            return step;
    // Used only beyond 1800 × 14 s, i.e. more than seven hours.
    return 3600.0;
}

juce::String clock (double seconds, double step)
{
    // Steps under a second show tenths of a second; other steps show minutes and seconds, e.g. 75
    // s reads "1:15".
    if (step < 1.0)
        return juce::String (seconds, 1) + " s";
    const auto whole = juce::roundToInt (seconds);
    return juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
}

void drawTimeAxis (juce::Graphics& g, juce::Rectangle<int> plot, double seconds,
                   const std::function<float (double)>& xOf)
{
    const auto step = timeStep (seconds);
    g.setFont (monoFont (theme().smallSize + 1.0f, false));
    // The same slack as the value axis keeps a label at the programme's end when seconds is a
    // whole number of steps.
    for (double t = 0.0; t <= seconds + 1e-9; t += step)
    {
        const auto x = xOf (t);
        g.setColour (theme().track);
        g.drawVerticalLine (juce::roundToInt (x), static_cast<float> (plot.getY()),
                            static_cast<float> (plot.getBottom()));
        g.setColour (theme().textMuted);
        g.drawText (clock (t, step),
                    juce::Rectangle<float> (x - 40.0f, static_cast<float> (plot.getBottom() + 4), 80.0f, 14.0f),
                    juce::Justification::centred);
    }
    drawAxisName (g, plot, step < 1.0 ? "time" : "time (min:s)");
}

// A key at the top right of a plot's side column: a short stroke and its name.
void drawKey (juce::Graphics& g, juce::Rectangle<int> plot, int row, const Style& style, const juce::String& name)
{
    // Keys sit in rows 20 px apart starting 10 px below the plot's top. Each key is a 30 px stroke
    // with its name 36 px to the right.
    const auto x = static_cast<float> (plot.getRight() + 10);
    const auto y = static_cast<float> (plot.getY() + 10 + row * 20);
    juce::Path stroke;
    stroke.startNewSubPath (x, y);
    stroke.lineTo (x + 30.0f, y);
    drawStroke (g, stroke, style);
    g.setColour (theme().text);
    g.setFont (monoFont (theme().smallSize + 1.0f, true));
    g.drawText (name, juce::Rectangle<float> (x + 36.0f, y - 7.0f, static_cast<float> (sideWidth - 46), 14.0f),
                juce::Justification::left);
}

// Silence measures -inf, which is written out as text instead of as a number.
juce::String lufsText (double lufs) { return std::isfinite (lufs) ? juce::String (lufs, 1) : juce::String ("-inf"); }
} // namespace

MasterPicture::MasterPicture (MasterPictureData d)
    : data (std::move (d))
{
    // The layout depends only on the fixed width and height, never on the data.
    auto area = juce::Rectangle<int> (0, 0, width, height).reduced (margin);
    area.removeFromTop (52); // the title
    captionArea = area.removeFromRight (captionWidth);
    area.removeFromRight (margin);

    // Each call takes the next h pixels from the top of what is left, leaves 14 px before the next
    // panel, and returns the plot inside after the 8 px inset and plotIn's trims.
    const auto panel = [&area] (int h)
    {
        auto p = area.removeFromTop (h).reduced (8);
        area.removeFromTop (14);
        return plotIn (p);
    };
    loudnessPlot = panel (290);
    // The peak panel's height includes the reduction plot.
    peakPlot = panel (206 + reductionHeight - 24);
    // The reduction plot and the gap are cut from the bottom of the peak plot, so both plots share
    // the panel's left and right edges and label columns.
    reductionPlot = peakPlot.removeFromBottom (reductionHeight);
    peakPlot.removeFromBottom (reductionGap);
    // The spectrum panel takes whatever height is left.
    spectrumPlot = panel (area.getHeight());
}

float MasterPicture::timeX (double seconds) const noexcept
{
    // A programme of zero length puts every point at the left edge, and times beyond either end
    // are clamped to that end.
    const auto fraction = data.seconds > 0.0 ? std::clamp (seconds / data.seconds, 0.0, 1.0) : 0.0;
    return static_cast<float> (loudnessPlot.getX() + fraction * loudnessPlot.getWidth());
}

float MasterPicture::loudnessY (double lufs) const noexcept
{
    return mapLinear (lufs, loudnessTop, loudnessBottom, loudnessPlot);
}

float MasterPicture::peakY (double dbtp) const noexcept { return mapLinear (dbtp, peakTop, peakBottom, peakPlot); }

float MasterPicture::reductionY (double reductionDb) const noexcept
{
    return mapLinear (reductionDb, reductionTop, reductionBottom, reductionPlot);
}

float MasterPicture::frequencyX (double hz) const noexcept
{
    // Uses a log scale, so equal frequency ratios get equal widths: the geometric mean of lowestHz
    // and highestHz lands halfway across. Frequencies outside the range are clamped to it.
    const auto fraction = std::log (std::clamp (hz, lowestHz, highestHz) / lowestHz) / std::log (highestHz / lowestHz);
    return static_cast<float> (spectrumPlot.getX() + fraction * spectrumPlot.getWidth());
}

float MasterPicture::levelY (double db) const noexcept { return mapLinear (db, levelTop, levelBottom, spectrumPlot); }

juce::Image MasterPicture::draw() const
{
    // An RGB image that starts cleared, drawn with the software renderer.
    juce::Image image (juce::Image::RGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (theme().background);

    g.setColour (theme().accent);
    g.setFont (monoFont (theme().smallSize + 1.0f, true));
    g.drawText ("ZOR VESKA", juce::Rectangle<float> (margin, margin - 4, 200.0f, 14.0f), juce::Justification::left);
    g.setColour (theme().text);
    g.setFont (sansFont (theme().titleSize, true));
    g.drawText (data.title, juce::Rectangle<float> (margin, margin + 10, width - 2.0f * margin, 30.0f),
                juce::Justification::left);

    drawLoudness (g);
    drawPeaks (g);
    drawSpectra (g);
    drawCaption (g);
    return image;
}

void MasterPicture::drawLoudness (juce::Graphics& g) const
{
    const auto plot = loudnessPlot;
    drawPanel (g, plot, "Short-term loudness (3 s), LUFS");
    // A grid line and label every 6 LU.
    drawValueAxis (g, plot, loudnessTop, loudnessBottom, 6.0, [this] (double v) { return loudnessY (v); });
    drawTimeAxis (g, plot, data.seconds, [this] (double t) { return timeX (t); });

    // The target: a teal line across, named at its end.
    const auto targetY = loudnessY (data.targetLufs);
    g.setColour (theme().teal);
    g.fillRect (juce::Rectangle<float> (static_cast<float> (plot.getX()), targetY - 1.0f,
                                        static_cast<float> (plot.getWidth()), 2.0f));
    // REF's loudness may lie anywhere on the axis, not only where the four targets
    // do: its name keeps clear of the two keys above it (37 px into the plot) and
    // of the integrated figures below (from 62 px above its bottom).
    const auto labelY = data.targetIsReference ? std::clamp (targetY, static_cast<float> (plot.getY() + 37 + 9),
                                                             static_cast<float> (plot.getBottom() - 62 - 9))
                                               : targetY;
    g.setFont (monoFont (theme().smallSize + 1.0f, true));
    g.drawText (data.targetIsReference ? "REF " + lufsText (data.targetLufs) + " LUFS"
                                       : "target " + juce::String (data.targetLufs, 1),
                juce::Rectangle<float> (static_cast<float> (plot.getRight() + 10), labelY - 7.0f,
                                        static_cast<float> (sideWidth - 12), 14.0f),
                juce::Justification::left);

    const auto curve = [&] (const Timeline& t, const Style& style)
    {
        drawCurve (
            g, plot, t.shortTermLufs.size(), [&] (size_t i) { return timeX (t.secondsAt (i)); },
            [this] (double v) { return loudnessY (v); }, t.shortTermLufs, style);
    };
    // IN is drawn first so that OUT's thicker stroke lies over it.
    curve (data.in, inStyle());
    curve (data.out, outStyle());

    drawKey (g, plot, 0, outStyle(), "OUT");
    drawKey (g, plot, 1, inStyle(), "IN");

    // The integrated loudness of each, written at the bottom of the side column.
    g.setFont (monoFont (theme().labelSize, true));
    // The integrated figures are stacked upwards from the plot's bottom, at 62, 44 and 24 px above
    // it. Rows 0 and 1 of the keys stay above them.
    const auto x = static_cast<float> (plot.getRight() + 10);
    const auto bottom = static_cast<float> (plot.getBottom());
    g.setColour (theme().textMuted);
    g.drawText ("integrated", juce::Rectangle<float> (x, bottom - 62.0f, sideWidth - 12.0f, 14.0f),
                juce::Justification::left);
    g.setColour (theme().accent);
    g.drawText ("OUT " + lufsText (data.outIntegratedLufs) + " LUFS",
                juce::Rectangle<float> (x, bottom - 44.0f, sideWidth - 12.0f, 16.0f), juce::Justification::left);
    g.setColour (theme().textMuted);
    g.drawText ("IN  " + lufsText (data.inIntegratedLufs) + " LUFS",
                juce::Rectangle<float> (x, bottom - 24.0f, sideWidth - 12.0f, 16.0f), juce::Justification::left);
}

void MasterPicture::drawPeaks (juce::Graphics& g) const
{
    const auto plot = peakPlot;
    // The union of the two plots, which makes one panel and one time axis for both.
    const auto both = peakPlot.getUnion (reductionPlot);
    drawPanel (g, both, "OUT true peak, dBTP, and the limiter's gain reduction, dB (the largest in each 100 ms)");
    // Every 6 dB: the plot shares its panel with the reduction.
    drawValueAxis (g, plot, peakTop, peakBottom, 6.0, [this] (double v) { return peakY (v); });
    drawValueAxis (g, reductionPlot, reductionTop, reductionBottom, 6.0, [this] (double v) { return reductionY (v); });
    // The time labels go under the reduction plot, because both ends there.
    drawTimeAxis (g, both, data.seconds, [this] (double t) { return timeX (t); });
    // The gap between the two plots is the panel's, so they read as two.
    g.setColour (theme().panel);
    // The time grid was drawn through the gap as well, so this fill paints over it.
    g.fillRect (juce::Rectangle<int> (both.getX(), plot.getBottom(), both.getWidth(), reductionGap));
    drawReduction (g);

    const auto ceilingY = peakY (data.ceilingDbtp);
    g.setColour (theme().teal);
    g.fillRect (juce::Rectangle<float> (static_cast<float> (plot.getX()), ceilingY - 1.0f,
                                        static_cast<float> (plot.getWidth()), 2.0f));
    g.setFont (monoFont (theme().smallSize + 1.0f, true));
    g.drawText ("ceiling " + juce::String (data.ceilingDbtp, 1),
                juce::Rectangle<float> (static_cast<float> (plot.getRight() + 10), ceilingY - 7.0f,
                                        static_cast<float> (sideWidth - 12), 14.0f),
                juce::Justification::left);

    const auto& peaks = data.out.truePeakDbtp;
    // Uses the same time mapping as the loudness panel, so a moment lines up vertically across the
    // two panels.
    drawCurve (
        g, plot, peaks.size(), [&] (size_t i) { return timeX (data.out.secondsAt (i)); },
        [this] (double v) { return peakY (v); }, peaks, outStyle());

    // Each over: a red tick down the plot and a triangle over it, at its time.
    for (const auto t : data.overSeconds)
    {
        const auto x = timeX (t);
        g.setColour (theme().danger);
        g.fillRect (juce::Rectangle<float> (x - 1.0f, static_cast<float> (plot.getY()), 2.0f,
                                            static_cast<float> (plot.getHeight())));
        juce::Path marker;
        const auto top = static_cast<float> (plot.getY());
        // A downward triangle in the space above the plot, with its point 1 px above the plot's
        // top.
        marker.addTriangle (x - 6.0f, top - 12.0f, x + 6.0f, top - 12.0f, x, top - 1.0f);
        g.fillPath (marker);
    }
    g.setColour (data.overSeconds.empty() ? theme().textMuted : theme().danger);
    g.setFont (monoFont (theme().labelSize, true));
    // A count of zero is also shown, in muted text, so that the absence of overs is stated.
    g.drawText (juce::String (data.overSeconds.size()) + (data.overSeconds.size() == 1 ? " over" : " overs"),
                juce::Rectangle<float> (static_cast<float> (plot.getRight() + 10),
                                        static_cast<float> (plot.getBottom() - 20), static_cast<float> (sideWidth - 12),
                                        16.0f),
                juce::Justification::left);
}

void MasterPicture::drawReduction (juce::Graphics& g) const
{
    const auto plot = reductionPlot;
    const auto& trace = data.limiterTrace;
    // With no trace, or no step length to place it in time, only the key is drawn.
    if (! trace.empty() && data.traceSeconds > 0.0)
    {
        // Each step as a flat stretch over its time, so a short reduction keeps its width.
        juce::Path edge, area;
        const auto top = static_cast<float> (plot.getY());
        // The filled area starts on the plot's top edge at time 0 and returns to that edge at the
        // end, so it hangs down from the top.
        area.startNewSubPath (timeX (0.0), top);
        for (size_t i = 0; i < trace.size(); ++i)
        {
            // Each step adds two points at one height, x0 and x1, making a staircase. Example:
            // with 0.1 s steps, step 3 runs flat from 0.3 s to 0.4 s.
            const auto y = reductionY (-static_cast<double> (trace[i]));
            const auto x0 = timeX (static_cast<double> (i) * data.traceSeconds);
            const auto x1 = timeX (static_cast<double> (i + 1) * data.traceSeconds);
            if (i == 0)
                edge.startNewSubPath (x0, y);
            else
                edge.lineTo (x0, y);
            edge.lineTo (x1, y);
            area.lineTo (x0, y);
            area.lineTo (x1, y);
        }
        area.lineTo (timeX (static_cast<double> (trace.size()) * data.traceSeconds), top);
        area.closeSubPath();
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (plot);
        // The dark fill goes down first, and the bright edge is stroked over it.
        g.setColour (theme().accentDeep);
        g.fillPath (area);
        drawStroke (g, edge, reductionStyle());
    }
    drawKey (g, plot, 0, reductionStyle(), "limiter");
}

void MasterPicture::drawSpectra (juce::Graphics& g) const
{
    const auto plot = spectrumPlot;
    drawPanel (g, plot, "Average spectrum (1/6 octave), dB (a full-scale sine reads 0)");
    // A grid line every 12 dB.
    drawValueAxis (g, plot, levelTop, levelBottom, 12.0, [this] (double v) { return levelY (v); });

    g.setFont (monoFont (theme().smallSize + 1.0f, false));
    for (const auto hz : { 20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0 })
    {
        const auto x = frequencyX (hz);
        g.setColour (theme().track);
        g.drawVerticalLine (juce::roundToInt (x), static_cast<float> (plot.getY()),
                            static_cast<float> (plot.getBottom()));
        g.setColour (theme().textMuted);
        // Frequencies of 1000 Hz and up are labelled in thousands, e.g. "1k" and "20k".
        g.drawText (hz >= 1000.0 ? juce::String (hz / 1000.0, 0) + "k" : juce::String (hz, 0),
                    juce::Rectangle<float> (x - 30.0f, static_cast<float> (plot.getBottom() + 4), 60.0f, 14.0f),
                    juce::Justification::centred);
    }
    drawAxisName (g, plot, "frequency (Hz)");

    const auto curve = [&] (const BandSpectrum& s, const Style& style)
    {
        drawCurve (
            g, plot, s.levelDb.size(), [&] (size_t i) { return frequencyX (s.centreHz[i]); },
            [this] (double v) { return levelY (v); }, s.levelDb, style);
    };
    // REF under the master's curves: it is what they are measured against.
    if (data.referenceSpectrum)
        curve (*data.referenceSpectrum, referenceStyle());
    curve (data.inSpectrum, inStyle());
    curve (data.outSpectrum, outStyle());
    drawKey (g, plot, 0, outStyle(), "OUT");
    drawKey (g, plot, 1, inStyle(), "IN");
    // REF's key takes the third row, and its file name goes below that row.
    if (data.referenceSpectrum)
    {
        drawKey (g, plot, 2, referenceStyle(), "REF");
        // The file's name under its key, on two lines at most, shortened if need be.
        g.setColour (theme().textMuted);
        g.setFont (monoFont (theme().smallSize + 1.0f, false));
        // Starts 10 px below the third key row and is 30 px high, enough for two lines. A minimum
        // scale of 1.0 keeps the text from being squashed, so a long name is shortened instead.
        g.drawFittedText (
            data.referenceName,
            juce::Rectangle<int> (plot.getRight() + 10, plot.getY() + 10 + 2 * 20 + 10, sideWidth - 12, 30),
            juce::Justification::topLeft, 2, 1.0f);
    }
}

void MasterPicture::drawCaption (juce::Graphics& g) const
{
    g.setColour (theme().panel);
    g.fillRoundedRectangle (captionArea.toFloat(), theme().cornerRadius);
    // The caption text is inset 16 px from the sides and 14 px from the top and bottom.
    auto area = captionArea.reduced (16, 14);
    g.setColour (theme().text);
    g.setFont (sansFont (theme().headingSize, true));
    g.drawText ("The master", area.removeFromTop (headingHeight).toFloat(), juce::Justification::left);
    area.removeFromTop (6);
    g.setFont (monoFont (theme().labelSize, false));
    for (const auto& line : data.caption)
    {
        // A line that ends with a colon heads the lines after it.
        g.setColour (line.endsWith (":") ? theme().accent : theme().text);
        // Each line takes 17 px, and the last argument makes a line that is too wide end in an
        // ellipsis.
        g.drawText (line, area.removeFromTop (17).toFloat(), juce::Justification::left, true);
    }
}

bool encodeMasterPicture (const MasterPicture& picture, juce::MemoryBlock& png)
{
    // Clears png first, and the stream is opened without appending, so png ends up holding only
    // this picture. The result reports whether the PNG writer succeeded.
    png.reset();
    juce::MemoryOutputStream stream (png, false);
    return juce::PNGImageFormat().writeImageToStream (picture.draw(), stream);
}
} // namespace zor::host
