/*
 * Renders the plug-in's editor through LiveEditor and checks its pixels against the theme: colours
 * at chosen points, text drawn in given boxes, button faces, knob arcs, readouts and the spectrum
 * curve. All coordinates are editor pixels in the 800 × 520 view, and spectrum coordinates are
 * offsets from spectrumX and spectrumY. Each test changes the processor's parameters or fields,
 * renders again and compares, and each saves its renders as PNGs for inspection. Colour checks
 * pass a small tolerance where antialiasing or blending can shift a pixel.
 */
#include "support/EditorSupport.h"
#include "support/ProcessorFixture.h"
#include "ui/Theme.h"

namespace
{
using namespace zor::test;
using zor::ui::monoFont;
using zor::ui::sansFont;
using zor::ui::SpectrumAnalyzer;

constexpr float pi = juce::MathConstants<float>::pi;
// A reference into the theme the editor paints with, so the expected colours are always the ones
// in use.
const auto& theme = zor::ui::mutableTheme();

// A text button's face away from its text and outline. LookAndFeel_V4 draws an
// unfocused button's colour with its saturation scaled by 0.9.
void expectButtonFace (const juce::Image& image, juce::Rectangle<int> button, juce::Colour colour)
{
    const auto face = colour.withMultipliedSaturation (0.9f);
    // The probes sit 3 px inside the left edge and 4 px inside the right, at half height: clear of
    // the outline and of centred text.
    EXPECT_TRUE (pixelIs (image, button.getX() + 3, button.getCentreY(), face, 2));
    EXPECT_TRUE (pixelIs (image, button.getRight() - 4, button.getCentreY(), face, 2));
}

TEST (EditorPicture, NewInstance)
{
    LiveEditor live;
    const auto image = live.render();
    savePng (image, "editor-new.png");
    // Every coordinate below assumes this 800 × 520 size.
    ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, 800, 520));

    // Background wherever no panel or control lies, including the panels' outer corners.
    for (const auto p : { juce::Point<int> { 2, 2 },
                          { 797, 517 },
                          { 400, 296 },
                          { 300, 426 },
                          { 540, 60 },
                          { 18, 432 },
                          { 781, 501 },
                          { 18, 80 },
                          { 781, 289 } })
        EXPECT_TRUE (pixelIs (image, p.x, p.y, theme.background)) << "background";

    // Readout panel, clear of its texts and inside its rounded corners.
    for (const auto p : { juce::Point<int> { 24, 438 }, { 775, 437 }, { 400, 498 }, { 24, 496 } })
        EXPECT_TRUE (pixelIs (image, p.x, p.y, theme.panel)) << "readout panel";

    // Spectrum panel, its three grid lines and, on silence, a flat curve on the bottom edge.
    for (const auto p : { juce::Point<int> { 718, 110 }, { 24, 86 }, { 400, 180 }, { 775, 283 } })
        EXPECT_TRUE (pixelIs (image, p.x, p.y, theme.panel)) << "spectrum panel";
    // A grid line is the track colour at 60 % opacity over the panel, so the expected colour is
    // that blend, not the track colour.
    const auto grid = theme.panel.overlaidWith (theme.track.withAlpha (0.6f));
    for (const auto y : { 52, 105, 157 })
    {
        for (const auto x : { 6, 400, 757 })
            EXPECT_TRUE (pixelIs (image, spectrumX + x, spectrumY + y, grid, 1)) << "grid line";
        // Panel at columns 5 and 758 and one row below bounds each line to columns 6 to 757 and a
        // height of one pixel.
        EXPECT_TRUE (pixelIs (image, spectrumX + 5, spectrumY + y, theme.panel)) << "grid line starts at 6";
        EXPECT_TRUE (pixelIs (image, spectrumX + 758, spectrumY + y, theme.panel)) << "grid line ends at 758";
        EXPECT_TRUE (pixelIs (image, spectrumX + 400, spectrumY + y + 1, theme.panel)) << "one pixel high";
    }
    // On silence the curve's top sits on row 201 of the panel at left, middle and right.
    for (const auto x : { 40, 400, 740 })
        EXPECT_EQ (curveTop (image, spectrumX + x), spectrumY + 201) << "curve at column " << x;
    EXPECT_TRUE (textDrawn (image, { spectrumX + 10, spectrumY + 6, 200, 12 }, "SPECTRUM",
                            monoFont (theme.smallSize, true), theme.textDim, theme.panel));

    // Buttons: all off.
    expectButtonFace (image, { 694, 30, 84, 32 }, theme.panel);
    // The true-peak toggle and the learn button; the rectangles match the ones the other tests use
    // for these controls.
    expectButtonFace (image, { 574, 30, 112, 32 }, theme.panel);
    expectButtonFace (image, { 24, 326, 138, 70 }, theme.panel);

    // Knobs: "intensity" at 100 % is lit all round, "ceiling" at -1.0 of -3…0 two thirds of the way.
    struct Arc
    {
        const char* what;
        juce::Point<float> centre;
        float angle;
        juce::Colour colour;
    };
    // The arc is checked 26.68 px from the knob's centre, 0.92 of the 29 px radius.
    constexpr float arcRadius = 0.92f * 29.0f;
    // Angles run in radians from 1.25π to 2.75π, a 270° sweep with 2π at the top. The ceiling's -1
    // dB is two thirds of its -3 to 0 range, so it ends at 1.25π + ⅔ × 1.5π = 2.25π, which leaves
    // 2.5π unlit.
    const Arc arcs[] = {
        { "intensity start", { 471.5f, 361.0f }, 1.25f * pi, theme.accent },
        { "intensity top", { 471.5f, 361.0f }, 2.0f * pi, theme.accent },
        { "intensity end", { 471.5f, 361.0f }, 2.75f * pi, theme.accent },
        { "ceiling start", { 678.5f, 361.0f }, 1.25f * pi, theme.accent },
        { "ceiling top", { 678.5f, 361.0f }, 2.0f * pi, theme.accent },
        { "ceiling past its value", { 678.5f, 361.0f }, 2.5f * pi, theme.track },
        { "ceiling end", { 678.5f, 361.0f }, 2.75f * pi, theme.track },
    };
    for (const auto& arc : arcs)
    {
        const auto p = polarPixel (arc.centre, arc.angle, arcRadius);
        EXPECT_TRUE (pixelIs (image, p.x, p.y, arc.colour, 3)) << arc.what;
    }
    EXPECT_TRUE (pixelIs (image, 471, 375, juce::Colour (0xff2e2e32), 2)) << "intensity face";
    // The value boxes (72 x 16, centred under each knob) have no visible outline.
    for (const auto p : { juce::Point<int> { 435, 403 }, { 506, 403 }, { 470, 396 }, { 677, 411 } })
        EXPECT_TRUE (pixelIs (image, p.x, p.y, theme.background)) << "value box edge";

    // Header and readouts of a processor that has learned nothing yet.
    EXPECT_TRUE (textDrawn (image, { 20, 16, 60, 14 }, "ZOR", monoFont (11.0f, true), theme.accent, theme.background));
    EXPECT_TRUE (textDrawn (image, { 20, 28, 360, 30 }, "VESKA", sansFont (22.0f, true), theme.text, theme.background));
    EXPECT_TRUE (textDrawn (image, { 20, 58, 360, 16 }, "Master Veskant", sansFont (11.0f, false), theme.textDim,
                            theme.background));
    EXPECT_TRUE (
        textDrawn (image, { 30, 444, 740, 16 }, "LEARNED", monoFont (10.0f, true), theme.textDim, theme.panel, 1));
    EXPECT_TRUE (textDrawn (image, { 30, 474, 246, 16 }, "0.0 dB", monoFont (18.0f, true), theme.accent, theme.panel));
    EXPECT_TRUE (
        textDrawn (image, { 276, 474, 246, 16 }, "0.0 dB", monoFont (18.0f, true), theme.accentBright, theme.panel));
    EXPECT_TRUE (
        textDrawn (image, { 522, 474, 248, 16 }, "-inf", monoFont (18.0f, true), theme.tealBright, theme.panel));
    // Each readout's label sits on the row at 460, above its value at 474, in the column that
    // value uses.
    for (const auto& [x, label] : { std::pair { 30, "GAIN" }, { 276, "TILT" }, { 522, "OUT LUFS" } })
        EXPECT_TRUE (
            textDrawn (image, { x, 460, 240, 14 }, label, monoFont (10.0f, false), theme.textDim, theme.panel, 1));
}

TEST (EditorPicture, ToggleFacesFollowTheirParameters)
{
    struct Case
    {
        const char* id;
        juce::Rectangle<int> button;
        int textWidth; // at least, in columns
        const char* picture;
    };
    // The id is the parameter switched on. textWidth is the least span of columns the text must
    // cover, in both states.
    const Case cases[] = {
        { "bypass", { 694, 30, 84, 32 }, 40, "editor-bypass-on.png" },
        { "limiter", { 574, 30, 112, 32 }, 60, "editor-true-peak-on.png" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        LiveEditor live;
        const auto off = live.render();
        // Setting the parameter to 1.0 turns the toggle on; the same editor is then rendered a
        // second time.
        live.instance->setParameter (c.id, 1.0f);
        const auto on = live.render();
        savePng (on, c.picture);

        expectButtonFace (off, c.button, theme.panel);
        expectButtonFace (on, c.button, theme.accent);

        // The text keeps its place and swaps its colour with the face's.
        const auto textLine = [&] (const juce::Image& image, juce::Colour colour, juce::Colour face)
        {
            // A pixel counts as text when it is closer to the text colour than half the distance
            // from the face to that colour. The search keeps 2 px inside the button, so the
            // outline never counts.
            const auto [first, last] = columnsWhere (
                image, c.button.reduced (2),
                [&] (juce::Colour x) { return colourDistance (x, colour) < colourDistance (face, colour) / 2; });
            EXPECT_GT (last - first, c.textWidth) << "text in " << hex (colour) << " spans columns " << first << " to "
                                                  << last;
            // The centre of the span, (first + last + 1) / 2, must be within 2 px of the button's
            // centre: 736 for bypass, whose face runs from 694 to 778.
            EXPECT_NEAR (static_cast<float> (first + last + 1) / 2.0f, c.button.toFloat().getCentreX(), 2.0f)
                << hex (colour);
        };
        // Off, the text is muted on the panel; on, it takes the background colour on the accent
        // face. Both faces carry the 0.9 saturation scale.
        textLine (off, theme.textMuted, theme.panel.withMultipliedSaturation (0.9f));
        textLine (on, theme.background, theme.accent.withMultipliedSaturation (0.9f));
    }
}

TEST (EditorPicture, ReadoutsShowTheProcessorsValues)
{
    struct Case
    {
        const char* name;
        bool analysing;
        float gainDb, tiltDb, lufs;
        const char *gainText, *tiltText, *lufsText;
    };
    // -0.04 dB shows as "-0.0 dB", so the sign survives rounding to one decimal. -98.9 LUFS is
    // still printed while -99.0 reads "-inf".
    const Case cases[] = {
        { "learned", false, -0.04f, 3.0f, -98.9f, "-0.0 dB", "3.0 dB", "-98.9" },
        { "analysing", true, 6.0f, -1.3f, -14.2f, "6.0 dB", "-1.3 dB", "-14.2" },
        { "no-reading", false, 18.0f, -8.0f, -99.0f, "18.0 dB", "-8.0 dB", "-inf" },
    };
    juce::Image previousLufs;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LiveEditor live;
        // The processor's fields are written straight before rendering, so the readouts show these
        // values and not learned ones.
        live.processor.analysing = c.analysing;
        live.processor.computedGainDb = c.gainDb;
        live.processor.computedTiltDb = c.tiltDb;
        live.processor.outputLufs = c.lufs;
        const auto image = live.render();
        savePng (image, juce::String ("editor-readouts-") + c.name + ".png");

        EXPECT_TRUE (textDrawn (image, { 30, 444, 740, 16 }, VeskaEditor::statusText (c.analysing),
                                monoFont (10.0f, true), c.analysing ? theme.accentBright : theme.textDim, theme.panel,
                                1));
        if (! c.analysing)
        {
            // Outside analysis the status line must hold no pixel near the bright accent;
            // columnsWhere reports -1 when no column matches.
            const auto bright =
                columnsWhere (image, { 30, 444, 740, 16 },
                              [] (juce::Colour p) { return colourDistance (p, theme.accentBright) < 40; });
            EXPECT_EQ (bright.first, -1) << "bright accent in the status line";
        }

        const auto value = monoFont (18.0f, true);
        EXPECT_TRUE (textDrawn (image, { 30, 474, 246, 16 }, c.gainText, value, theme.accent, theme.panel));
        EXPECT_TRUE (textDrawn (image, { 276, 474, 246, 16 }, c.tiltText, value, theme.accentBright, theme.panel));
        EXPECT_TRUE (textDrawn (image, { 522, 474, 248, 16 }, c.lufsText, value, theme.tealBright, theme.panel));

        // createCopy detaches the area from this render, so it can be compared with the next
        // case's. Each case's LUFS text differs, so an unchanged area would mean the readout was
        // not redrawn.
        const auto lufsArea = image.getClippedImage ({ 522, 468, 248, 28 }).createCopy();
        if (previousLufs.isValid())
        {
            bool differs = false;
            for (int y = 0; y < lufsArea.getHeight() && ! differs; ++y)
                for (int x = 0; x < lufsArea.getWidth() && ! differs; ++x)
                    differs = lufsArea.getPixelAt (x, y) != previousLufs.getPixelAt (x, y);
            EXPECT_TRUE (differs) << "OUT LUFS area unchanged from the previous case";
        }
        previousLufs = lufsArea;
    }
}

TEST (EditorPicture, SpectrumRisesForASineAndLiesFlatOnSilence)
{
    LiveEditor live;
    auto& spectrum = live.spectrum();
    spectrum.stopTimer(); // ticked by hand below

    const auto settle = [&] (const juce::AudioBuffer<float>& programme)
    {
        live.instance->play (programme, 12); // 6144 samples: the tap's newest 2048 are all programme
        // Forty looks let the displayed levels move onto the new input before rendering.
        for (int tick = 0; tick < 40; ++tick)
            spectrum.takeLook();
        return live.render();
    };

    juce::AudioBuffer<float> silence (2, 6144);
    silence.clear();
    const auto quiet = settle (silence);
    savePng (quiet, "editor-spectrum-silence.png");
    // An amplitude of 0.25 is 20·log10(0.25) ≈ -12 dBFS.
    const auto sine = settle (tones (2, 6144, 48000.0, { { 1000.0, 0.25f } }));
    savePng (sine, "editor-spectrum-1k.png");

    // The search starts at bin 1, so bin 0 is never taken as the peak.
    int peak = 1;
    for (int bin = 1; bin < SpectrumAnalyzer::numBins; ++bin)
        if (spectrum.getLevel (bin) > spectrum.getLevel (peak))
            peak = bin;
    EXPECT_TRUE (peak == 42 || peak == 43) << "peak in bin " << peak << ", 1 kHz lies between 42 and 43";
    EXPECT_GT (spectrum.getLevel (peak), 0.6f) << "a -12 dBFS sine";

    // The analyser's own mappings give the peak bin's column and the height its level should reach
    // in a panel of this size.
    const auto column = spectrumX + juce::roundToInt (SpectrumAnalyzer::binX (peak, spectrumW));
    const auto expectedTop = spectrumY + SpectrumAnalyzer::levelY (spectrum.getLevel (peak), spectrumH);
    const auto top = curveTop (sine, column);
    // A sharp peak's mitred joint reaches a few pixels above its vertex.
    EXPECT_GE (top, expectedTop - 6.0f) << "column " << column;
    EXPECT_LE (top, expectedTop + 1.0f) << "column " << column;
    // The same column on silence stays on the bottom row, so the rise comes from the sine alone.
    EXPECT_EQ (curveTop (quiet, column), spectrumY + 201) << "column " << column;

    // Under the raised curve the fill is lighter than the panel; on silence there is none.
    const auto below = juce::roundToInt (expectedTop) + 20;
    EXPECT_GT (sine.getPixelAt (column, below).getRed(), theme.panel.getRed() + 10)
        << "fill at (" << column << ", " << below << "): " << hex (sine.getPixelAt (column, below));
    EXPECT_TRUE (pixelIs (quiet, column, below, theme.panel));
}
} // namespace
