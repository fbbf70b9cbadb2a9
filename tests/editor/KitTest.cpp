/*
 * Checks the editor's visual kit: the shared theme record and its fonts, LabeledKnob's layout and
 * its binding to a parameter, the look-and-feel's rotary knob and control colours, and the
 * spectrum analyzer's level and geometry maths. Most tests build a LiveEditor or a single
 * component and then read back bounds, colours or rendered pixels. Knob pictures are drawn
 * straight through ZorLookAndFeel into an image, so a pixel can be checked at a polar position.
 * The analyzer tests stop its timer and call timerCallback by hand, so every easing step is
 * counted exactly.
 */
#include "EditorSupport.h"
#include "support/ProcessorFixture.h"
#include "ui/Theme.h"
#include "ui/ZorLookAndFeel.h"

#include <cmath>
#include <cstring>
#include <thread>

namespace
{
using namespace zor::test;
using zor::ui::SpectrumAnalyzer;

// Knob angles in these tests run from 1.2 pi to 2.8 pi, a sweep of 1.6 pi.
constexpr float pi = juce::MathConstants<float>::pi;

// memcmp compares the raw bytes of the shared record with a freshly built preset, so any field
// that rendering either editor writes shows up as a mismatch.
TEST (Theme, DrawingLeavesTheSharedRecordAsThePreset)
{
    LiveEditor first, second;
    first.render();
    second.render();
    const auto preset = zor::ui::obsidianTheme();
    EXPECT_EQ (std::memcmp (&zor::ui::mutableTheme(), &preset, sizeof (preset)), 0);
}

TEST (Theme, FontsAskForTheDefaultFacesAtTheirSize)
{
    // Each case carries its own call text, so SCOPED_TRACE names the failing row.
    struct Case
    {
        const char* name;
        juce::Font font;
        juce::String typeface;
        bool bold;
        float height;
    };
    const Case cases[] = {
        { "monoFont (10, true)", zor::ui::monoFont (10.0f, true), juce::Font::getDefaultMonospacedFontName(), true,
          10 },
        { "monoFont (12, false)", zor::ui::monoFont (12.0f, false), juce::Font::getDefaultMonospacedFontName(), false,
          12 },
        // Asked for with no name, which JUCE reports as its default sans-serif placeholder.
        { "sansFont (22, true)", zor::ui::sansFont (22.0f, true), juce::Font::getDefaultSansSerifFontName(), true, 22 },
        { "sansFont (11, false)", zor::ui::sansFont (11.0f, false), juce::Font::getDefaultSansSerifFontName(), false,
          11 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (c.font.getTypefaceName(), c.typeface);
        EXPECT_EQ (c.font.isBold(), c.bold);
        EXPECT_EQ (c.font.getHeight(), c.height);
        // A non-null typeface pointer shows that the default name resolved to a face that is
        // really installed.
        EXPECT_NE (c.font.getTypefacePtr(), nullptr) << "no face found for it";
    }

    // The placeholder must resolve to a face whose glyphs really are all as wide.
    for (const auto bold : { false, true })
    {
        // At 18 px, four narrow glyphs and four wide glyphs must measure the same width, for both
        // weights.
        const auto mono = zor::ui::monoFont (18.0f, bold);
        EXPECT_FLOAT_EQ (juce::GlyphArrangement::getStringWidth (mono, "iiii"),
                         juce::GlyphArrangement::getStringWidth (mono, "WWWW"))
            << "bold " << bold;
    }
}

// The caption takes a strip 16 px high at the top and the slider gets the rest: 191 x 102 leaves
// the slider 102 - 16 = 86 high. At 16 px the slider's height is 0, and at 10 px the caption
// shrinks to 10 px, so the slider is never given a negative height.
TEST (LabeledKnob, CaptionOverSliderAtAnySize)
{
    VeskaProcessor processor;
    zor::ui::LabeledKnob knob (processor.apvts, "intensity", "INTENSITY");
    struct Case
    {
        int width, height;
        juce::Rectangle<int> caption, slider;
    };
    const Case cases[] = {
        { 191, 102, { 0, 0, 191, 16 }, { 0, 16, 191, 86 } },
        { 40, 16, { 0, 0, 40, 16 }, { 0, 16, 40, 0 } },
        { 40, 10, { 0, 0, 40, 10 }, { 0, 10, 40, 0 } },
    };
    for (const auto& c : cases)
    {
        // setSize lays out the children at once, so their bounds can be read on the next line.
        knob.setSize (c.width, c.height);
        EXPECT_EQ (knob.captionLabel.getBounds(), c.caption) << c.width << " x " << c.height;
        EXPECT_EQ (knob.slider.getBounds(), c.slider) << c.width << " x " << c.height;
    }
}

TEST (LabeledKnob, ShowsAndSetsItsParameterThroughTheValueBox)
{
    LiveEditor live;
    // child<> picks the editor's children by LiveEditor's index constants.
    auto& intensity = live.child<zor::ui::LabeledKnob> (LiveEditor::intensityKnob);
    auto& ceiling = live.child<zor::ui::LabeledKnob> (LiveEditor::ceilingKnob);

    struct Case
    {
        zor::ui::LabeledKnob& knob;
        const char *caption, *text;
    };
    for (const auto& c : { Case { intensity, "INTENSITY", "100%" }, Case { ceiling, "CEILING", "-1.0 dBTP" } })
    {
        SCOPED_TRACE (c.caption);
        EXPECT_EQ (c.knob.captionLabel.getText(), juce::String (c.caption));
        EXPECT_EQ (c.knob.captionLabel.getFont().getHeight(), 12.0f);
        EXPECT_TRUE (c.knob.captionLabel.getFont().isBold());
        EXPECT_EQ (hex (c.knob.captionLabel.findColour (juce::Label::textColourId)), "0xffa6988a");
        // getTextFromValue gives the text the value box shows for the current value: "100%" and
        // "-1.0 dBTP" at the defaults.
        EXPECT_EQ (c.knob.slider.getTextFromValue (c.knob.slider.getValue()), juce::String (c.text));
        EXPECT_TRUE (c.knob.slider.isTextBoxEditable());
    }

    // Typing into the box goes through the parameter, and the host's changes come back.
    auto* box = dynamic_cast<juce::Label*> (intensity.slider.getChildComponent (0));
    ASSERT_NE (box, nullptr);
    // The synchronous notification makes the slider parse "50" and set the parameter before the
    // next line reads it. The box then shows the value reformatted as "50%".
    box->setText ("50", juce::sendNotificationSync);
    EXPECT_EQ (live.processor.apvts.getRawParameterValue ("intensity")->load(), 50.0f);
    EXPECT_EQ (box->getText(), "50%");

    // This is the other direction: a change made to the parameter must move the slider and its
    // text to -2.5.
    setParam (live.processor, "ceiling", -2.5f);
    EXPECT_FLOAT_EQ (static_cast<float> (ceiling.slider.getValue()), -2.5f);
    EXPECT_EQ (ceiling.slider.getTextFromValue (ceiling.slider.getValue()), "-2.5 dBTP");
}

// The attachment goes before the slider, so a parameter changing on another
// thread never reaches a dead knob.
TEST (LabeledKnob, SurvivesDestructionWhileAnotherThreadMovesItsParameter)
{
    VeskaProcessor processor;
    std::atomic<bool> running { true };
    // The automation thread keeps stepping the ceiling through 0, -0.1 … -2.9 until it is told to
    // stop.
    std::thread automation (
        [&]
        {
            for (int i = 0; running.load(); ++i)
                setParam (processor, "ceiling", -0.1f * static_cast<float> (i % 30));
        });
    // Fifty times, a knob is attached, pump (2) runs while it is alive, and the knob is destroyed
    // at the end of the iteration, all while the thread keeps setting the parameter.
    for (int i = 0; i < 50; ++i)
    {
        zor::ui::LabeledKnob knob (processor.apvts, "ceiling", "CEILING");
        pump (2);
    }
    // The thread captures processor by reference, so it is stopped and joined before processor
    // leaves scope.
    running = false;
    automation.join();
}

// One knob, drawn alone on the window background: 100 x 100 gives a face of
// radius R = 44 around (50, 50), arcs 0.16 R wide centred at 0.92 R.
struct KnobPicture
{
    // The image is cleared, filled with the background, and then the knob is drawn over the whole
    // image from 1.2 pi to 2.8 pi. sliderPos 0.5 points at 1.2 pi + 0.5 * 1.6 pi = 2 pi, straight
    // up.
    explicit KnobPicture (float sliderPos, int size = 100)
        : image (juce::Image::ARGB, size, size, true)
    {
        juce::Graphics g (image);
        g.fillAll (theme.background);
        lnf.drawRotarySlider (g, 0, 0, size, size, sliderPos, 1.2f * pi, 2.8f * pi, slider);
    }

    // The centre is fixed at (50, 50), so positions are only right for the default size of 100.
    juce::Point<int> at (float angle, float distance) const { return polarPixel ({ 50.0f, 50.0f }, angle, distance); }

    // This is a reference to the shared record, so tests compare against whatever the theme holds
    // when they run.
    const zor::ui::Theme& theme = zor::ui::mutableTheme();
    zor::ui::ZorLookAndFeel lnf;
    juce::Slider slider;
    juce::Image image;
};

TEST (ZorLookAndFeel, KnobArcFacePointerAndGlow)
{
    const auto& theme = zor::ui::mutableTheme();
    // The face colour is a literal rather than a theme field.
    const auto face = juce::Colour (0xff2e2e32);
    // The glow is expected to read as the accent at 25 % alpha laid over the background.
    const auto glow = theme.background.overlaidWith (theme.accent.withAlpha (0.25f));
    // With R = 44, the arc centre line is at 40.48, the face rim at 32.032 and the middle of the
    // pointer at 20.416.
    constexpr float arc = 0.92f * 44.0f, faceRadius = 0.728f * 44.0f, pointerMid = 0.464f * 44.0f;

    struct Case
    {
        const char* what;
        float sliderPos, angle, distance;
        juce::Colour expected;
    };
    // At half, the lit arc ends at 2 pi, so 1.9 pi is accent and 2.2 pi is track. The arc's outer
    // edge is at 0.92 R + 0.08 R = 44, so 46 px lies in the glow and 49 px lies beyond it. Angle 0
    // at distance 0 is the centre.
    const Case cases[] = {
        { "empty knob: track at the top", 0.0f, 2.0f * pi, arc, theme.track },
        { "empty knob: accent dot at the start", 0.0f, 1.2f * pi, arc, theme.accent },
        { "empty knob: its glow around the dot", 0.0f, 1.2f * pi, arc + 5.5f, glow },
        { "empty knob: pointer at the start", 0.0f, 1.2f * pi, pointerMid, theme.accentBright },
        { "half: lit up to the top", 0.5f, 1.9f * pi, arc, theme.accent },
        { "half: dark past the top", 0.5f, 2.2f * pi, arc, theme.track },
        { "half: pointer straight up", 0.5f, 2.0f * pi, pointerMid, theme.accentBright },
        { "half: face below the centre", 0.5f, pi, pointerMid, face },
        { "half: glow outside the lit arc", 0.5f, 1.5f * pi, 46.0f, glow },
        { "half: no glow outside the track", 0.5f, 2.5f * pi, 46.0f, theme.background },
        { "full: track covered at the end", 1.0f, 2.75f * pi, arc, theme.accent },
        { "full: face at the centre", 1.0f, 0.0f, 0.0f, face },
        { "full: nothing beyond the glow", 1.0f, 2.0f * pi, 49.0f, theme.background },
        { "full: face just inside its rim", 1.0f, 1.5f * pi, faceRadius - 1.5f, face },
    };
    for (const auto& c : cases)
    {
        const KnobPicture knob (c.sliderPos);
        const auto p = knob.at (c.angle, c.distance);
        EXPECT_TRUE (pixelIs (knob.image, p.x, p.y, c.expected, 3)) << c.what;
    }

    const KnobPicture half (0.5f);
    // The half-way picture is also written out as a PNG.
    savePng (half.image, "knob-half.png");
}

TEST (ZorLookAndFeel, KnobOfTwelvePixelsOrLessDrawsNothing)
{
    // At 12 px and at 8 px, every pixel must stay the background colour.
    for (const auto size : { 12, 8 })
    {
        const KnobPicture knob (0.5f, size);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                ASSERT_TRUE (pixelIs (knob.image, x, y, knob.theme.background, 2)) << size << " x " << size;
    }
}

// Colours that children copy when they are made must be the theme's too, though
// the knobs and boxes are made before they are added to the editor.
TEST (ZorLookAndFeel, ControlsTakeTheThemeColours)
{
    LiveEditor live;
    // labelOf returns the first Label among the direct children and throws if there is none. It is
    // used for the combo's text and the sliders' value boxes.
    const auto labelOf = [] (juce::Component& owner)
    {
        for (auto* child : owner.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return label;
        throw std::runtime_error ("no label inside");
    };
    auto& target = live.child<juce::ComboBox> (LiveEditor::targetBox);
    auto& tone = live.child<juce::ComboBox> (LiveEditor::toneBox);
    auto& ceiling = live.child<zor::ui::LabeledKnob> (LiveEditor::ceilingKnob).slider;
    auto& intensity = live.child<zor::ui::LabeledKnob> (LiveEditor::intensityKnob).slider;

    struct Case
    {
        const char* what;
        juce::Component& component;
        int colourId;
        const char* expected;
    };
    // Colours are compared as hex strings. The value boxes' outlines must be fully transparent.
    const Case cases[] = {
        { "combo background", target, juce::ComboBox::backgroundColourId, "0xff0c0c0e" },
        { "combo outline", target, juce::ComboBox::outlineColourId, "0xff34343b" },
        { "combo arrow", target, juce::ComboBox::arrowColourId, "0xffe8b24c" },
        { "combo text", *labelOf (tone), juce::Label::textColourId, "0xffeceae6" },
        { "menu background", tone, juce::PopupMenu::backgroundColourId, "0xff141417" },
        { "menu highlight", tone, juce::PopupMenu::highlightedBackgroundColourId, "0x40e8b24c" },
        { "button face", live.child<juce::TextButton> (LiveEditor::learnButton), juce::TextButton::buttonColourId,
          "0xff141417" },
        { "button text", live.child<juce::TextButton> (LiveEditor::learnButton), juce::TextButton::textColourOffId,
          "0xffa6988a" },
        { "button face on", live.child<juce::TextButton> (LiveEditor::bypassButton), juce::TextButton::buttonOnColourId,
          "0xffe8b24c" },
        { "button text on", live.child<juce::TextButton> (LiveEditor::bypassButton), juce::TextButton::textColourOnId,
          "0xff0c0c0e" },
        { "window background", live.spectrum(), juce::ResizableWindow::backgroundColourId, "0xff0c0c0e" },
        { "value box text", *labelOf (ceiling), juce::Label::textColourId, "0xffeceae6" },
        { "value box outline", *labelOf (ceiling), juce::Label::outlineColourId, "0x00000000" },
        { "value box outline", *labelOf (intensity), juce::Label::outlineColourId, "0x00000000" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (hex (c.component.findColour (c.colourId)), juce::String (c.expected)) << c.what;
}

// A full-scale sine centred on bin 43 of a 2048-point frame at 48 kHz.
void pushSine (zor::AnalysisTap& tap, float amplitude, int samples = 4096)
{
    // omega makes the period 2048 / 43 samples, so the tone falls exactly on bin 43: 43 * 48000 /
    // 2048 = 1007.8125 Hz. The default of 4096 samples is two frames.
    const auto omega = 2.0 * juce::MathConstants<double>::pi * 43.0 / 2048.0;
    for (int n = 0; n < samples; ++n)
        tap.push (amplitude * static_cast<float> (std::sin (omega * n)));
}

TEST (SpectrumAnalyzer, LevelsSettleWhereTheDecibelsSay)
{
    struct Case
    {
        const char* what;
        float binDb; // level of the bin: a sine of amplitude A gives a bin at A / 2
        float expected;
    };
    // -6.0206 dB is a bin at 0.5, from a sine of amplitude 1. On the -90 to 0 dB line it maps to
    // (90 - 6.02) / 90 = 0.933. Silence clamps to 0.
    const Case cases[] = {
        { "full scale", -6.0206f, 0.933f },
        { "-45 dB", -45.0f, 0.5f },
        { "-90 dB", -90.0f, 0.0f },
        { "silence", -1000.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        zor::AnalysisTap tap;
        SpectrumAnalyzer view (tap);
        view.stopTimer();
        // The -1000 dB floor makes the silence row give a gain of exactly 0.
        pushSine (tap, 2.0f * juce::Decibels::decibelsToGain (c.binDb, -1000.0f));
        // Forty ticks leave a gap of 0.65^40, about 3e-8, so the level has settled.
        for (int tick = 0; tick < 40; ++tick)
            view.timerCallback();
        EXPECT_NEAR (view.getLevel (43), c.expected, 0.002) << c.what;
        // Bin 100 is far from the tone and must stay within a tenth of the tone's level.
        EXPECT_LE (view.getLevel (100), c.expected * 0.1f) << c.what << ": far from the tone";
    }
}

TEST (SpectrumAnalyzer, EasesAThirdOfTheWayPerTick)
{
    zor::AnalysisTap tap;
    SpectrumAnalyzer view (tap);
    view.stopTimer();
    pushSine (tap, 1.0f);
    view.timerCallback();
    // A unit sine over a 2048-point unscaled frame gives a magnitude of 2048 / 2 = 1024 at its
    // bin, which is -6.02 dB.
    const auto target = SpectrumAnalyzer::targetLevel (1024.0f);
    EXPECT_NEAR (view.getLevel (43), 0.35f * target, 1e-3) << "one tick after the onset";

    // Each tick closes 0.35 of the remaining gap, so the gap after n ticks is 0.65^n. 0.65^10 =
    // 0.0135 and 0.65^11 = 0.0088, so the first tick within 1 % is tick 11.
    int ticks = 1;
    while (target - view.getLevel (43) > 0.01f * target && ticks < 100)
    {
        view.timerCallback();
        ++ticks;
    }
    EXPECT_EQ (ticks, 11) << "ticks to come within 1 % of the target";

    // One frame of zeros makes the target 0, so one tick leaves 0.65 of the previous level.
    for (int n = 0; n < 2048; ++n)
        tap.push (0.0f);
    const auto before = view.getLevel (43);
    view.timerCallback();
    EXPECT_NEAR (view.getLevel (43), 0.65f * before, 1e-4) << "one tick into silence";
}

TEST (SpectrumAnalyzer, TargetLevelIsALinearMapOfMinusNinetyToZeroDecibels)
{
    struct Case
    {
        float magnitude, expected;
    };
    // The unscaled transform's magnitude: 2048 is 0 dB.
    const Case cases[] = {
        { 0.0f, 0.0f },    { 2048.0f * 3.1623e-5f, 0.0f }, { 2048.0f * 5.6234e-3f, 0.5f }, { 2048.0f, 1.0f },
        { 4096.0f, 1.0f }, { 2048.0f * 1e-7f, 0.0f }
    };
    for (const auto& c : cases)
        EXPECT_NEAR (SpectrumAnalyzer::targetLevel (c.magnitude), c.expected, 1e-4) << "magnitude " << c.magnitude;
}

TEST (SpectrumAnalyzer, PlotGeometryForTheEditorsView)
{
    constexpr float w = 764.0f, h = 210.0f;
    // The quarter points of 210 are 52.5, 105 and 157.5, and the grid lines must land on 52, 105
    // and 157.
    const int grid[] = { 52, 105, 157 };
    for (int k = 1; k <= 3; ++k)
        EXPECT_EQ (SpectrumAnalyzer::gridLineY (k, h), grid[k - 1]) << "line " << k;

    // Fractions of the 748-pixel plot: 23.4 Hz, 1 kHz, 2 kHz, 20 kHz on a three-decade axis.
    const auto fraction = [] (int bin) { return (SpectrumAnalyzer::binX (bin, w) - 8.0f) / 748.0f; };
    // The plot runs from x = 8 to 756. Bin 1 is 23.4375 Hz, and log10 (23.4375 / 20) / 3 = 0.023.
    EXPECT_NEAR (fraction (1), 0.023, 0.0005) << "bin 1";
    EXPECT_NEAR (fraction (43), std::log10 (1007.8125 / 20.0) / 3.0, 1e-4) << "bin 43";
    EXPECT_NEAR (fraction (86) - fraction (43), std::log10 (2.0) / 3.0, 1e-4) << "an octave";
    // Bin 853 is 19 992 Hz and lies inside the plot. Bin 854 is 20 016 Hz, so it and every higher
    // bin are pinned to the right edge.
    EXPECT_LT (SpectrumAnalyzer::binX (853, w), 756.0f) << "19 992 Hz";
    for (const auto bin : { 854, 900, 1023 })
        EXPECT_EQ (SpectrumAnalyzer::binX (bin, w), 756.0f) << "bin " << bin;
    EXPECT_EQ (SpectrumAnalyzer::binX (0, w), 8.0f) << "DC sits at 20 Hz";

    // Levels map between 8 px of margin at the bottom (202) and at the top (8), and 0.5 sits
    // half-way at 105.
    EXPECT_FLOAT_EQ (SpectrumAnalyzer::levelY (0.0f, h), 202.0f);
    EXPECT_FLOAT_EQ (SpectrumAnalyzer::levelY (1.0f, h), 8.0f);
    EXPECT_FLOAT_EQ (SpectrumAnalyzer::levelY (0.5f, h), 105.0f);
}
} // namespace
