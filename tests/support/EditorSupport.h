#pragma once

#include "PluginProcessor.h"
#include "editor/PluginEditor.h"
#include "offline/OfflineInstance.h"
#include "ui/LabeledKnob.h"
#include "ui/SpectrumAnalyzer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

// The platform queue's dispatcher that MessageManager::runDispatchLoopUntil wraps;
// this build leaves that function out, as it permits no modal loops.
namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace zor::test
{
// Call before putting a window on screen: the test process is the host here.
void tolerateXErrors();

// Runs the message loop on this, the message thread, for a while.
inline void pump (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (milliseconds);
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

// Rendered pictures are kept for a person to look at.
inline juce::File artefact (const juce::String& name)
{
    const juce::File dir (ZOR_TEST_ARTEFACTS);
    dir.createDirectory();
    return dir.getChildFile (name);
}

inline void savePng (const juce::Image& image, const juce::String& name)
{
    const auto file = artefact (name);
    file.deleteFile();
    juce::FileOutputStream stream (file);
    ASSERT_TRUE (stream.openedOk()) << file.getFullPathName();
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, stream)) << file.getFullPathName();
}

inline juce::String hex (juce::Colour c) { return "0x" + c.toDisplayString (true).toLowerCase(); }

// The largest difference of any channel.
inline int colourDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()) });
}

inline ::testing::AssertionResult pixelIs (const juce::Image& image, int x, int y, juce::Colour expected,
                                           int tolerance = 0)
{
    const auto actual = image.getPixelAt (x, y);
    if (colourDistance (actual, expected) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << "): expected " << hex (expected)
                                         << (tolerance > 0 ? " within " + juce::String (tolerance) : juce::String())
                                         << ", got " << hex (actual);
}

// How far a pixel lies from `ground` towards `colour`, 0 to 1, as anti-aliased
// drawing of that one colour leaves it; 0 for a pixel of any other colour.
inline float coverage (juce::Colour pixel, juce::Colour colour, juce::Colour ground)
{
    const float d[] = { static_cast<float> (colour.getRed() - ground.getRed()),
                        static_cast<float> (colour.getGreen() - ground.getGreen()),
                        static_cast<float> (colour.getBlue() - ground.getBlue()) };
    const float p[] = { static_cast<float> (pixel.getRed() - ground.getRed()),
                        static_cast<float> (pixel.getGreen() - ground.getGreen()),
                        static_cast<float> (pixel.getBlue() - ground.getBlue()) };
    const auto t = (p[0] * d[0] + p[1] * d[1] + p[2] * d[2]) / (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int i = 0; i < 3; ++i)
        if (std::abs (p[i] - t * d[i]) > 6.0f)
            return 0.0f;
    return juce::jlimit (0.0f, 1.0f, t);
}

// Columns of the rectangle holding a pixel that passes the test: {first, last},
// or {-1, -1} when none does.
template <typename Test>
std::pair<int, int> columnsWhere (const juce::Image& image, juce::Rectangle<int> area, Test test)
{
    int first = -1, last = -1;
    for (int x = area.getX(); x < area.getRight(); ++x)
        for (int y = area.getY(); y < area.getBottom(); ++y)
            if (test (image.getPixelAt (x, y)))
            {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
    return { first, last };
}

// The spectrum view's place in the window.
constexpr int spectrumX = 18, spectrumY = 80, spectrumW = 764, spectrumH = 210;

// A pixel of the spectrum curve: far brighter than the panel and the fill under it.
inline bool onCurve (juce::Colour c) { return c.getRed() > 150; }

// The topmost curve pixel of a window column inside the plot, or -1.
inline int curveTop (const juce::Image& image, int x)
{
    for (int y = spectrumY + 8 - 3; y < spectrumY + spectrumH - 4; ++y)
        if (onCurve (image.getPixelAt (x, y)))
            return y;
    return -1;
}

// How many rows the curve spans across the plot's columns: 0 for a flat one.
inline int curveSpread (const juce::Image& image)
{
    int top = spectrumY + spectrumH, bottom = spectrumY;
    for (int x = spectrumX + 12; x < spectrumX + spectrumW - 12; ++x)
        if (const auto y = curveTop (image, x); y >= 0)
            top = std::min (top, y), bottom = std::max (bottom, y);
    return std::max (0, bottom - top);
}

// A prepared processor with its editor open, as a host has it.
struct LiveEditor
{
    LiveEditor() { open(); }

    void open() { editor.reset (dynamic_cast<VeskaEditor*> (processor.createEditorIfNeeded())); }

    juce::Image render() const { return editor->createComponentSnapshot (editor->getLocalBounds()); }

    // The editor's children in the order they were added.
    enum Child
    {
        spectrumView,
        intensityKnob,
        ceilingKnob,
        learnButton,
        targetBox,
        toneBox,
        bypassButton,
        limiterButton,
        numChildren
    };

    template <typename Type>
    Type& child (Child index) const
    {
        auto* component = dynamic_cast<Type*> (editor->getChildComponent (index));
        if (component == nullptr)
            throw std::runtime_error ("child " + std::to_string (index) + " has another type");
        return *component;
    }

    zor::ui::SpectrumAnalyzer& spectrum() const { return editor->spectrumView(); }

    std::unique_ptr<zor::host::OfflineInstance> instance = zor::host::OfflineInstance::linkedIn (2, 48000.0, 512);
    VeskaProcessor& processor = instance->linked();
    std::unique_ptr<VeskaEditor> editor; // declared last: closes before the processor goes
};
} // namespace zor::test

namespace zor::test
{
// Whether `text`, drawn left-aligned in `font` at `line`, shows in `colour` on
// `ground` where the font's own outlines say its ink lies: the columns holding a
// pixel at least a quarter of the way from the ground to the colour must start
// and end with the ink, give or take a pixel of anti-aliasing. Glyphs may reach `slack` rows past the line.
inline ::testing::AssertionResult textDrawn (const juce::Image& image, juce::Rectangle<int> line,
                                             const juce::String& text, const juce::Font& font, juce::Colour colour,
                                             juce::Colour ground, int slack = 5)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    juce::Path outline;
    glyphs.createPath (outline);
    const auto ink = outline.getBounds();
    const auto expectedFirst = static_cast<float> (line.getX()) + ink.getX();
    const auto expectedEnd = static_cast<float> (line.getX()) + ink.getRight();

    const auto [first, last] = columnsWhere (image, line.expanded (0, slack).getIntersection (image.getBounds()),
                                             [&] (juce::Colour c) { return coverage (c, colour, ground) >= 0.25f; });
    if (first < 0)
        return ::testing::AssertionFailure()
            << "\"" << text << "\": no pixel near " << hex (colour) << " in " << line.toString();
    if (std::abs (static_cast<float> (first) - expectedFirst) > 1.5f
        || std::abs (static_cast<float> (last + 1) - expectedEnd) > 1.5f)
        return ::testing::AssertionFailure()
            << "\"" << text << "\" in " << hex (colour) << " covers columns " << first << " to " << last
            << ", its ink should run from " << expectedFirst << " to " << expectedEnd;
    return ::testing::AssertionSuccess();
}

// The pixel under a knob angle (0 at twelve o'clock, clockwise) at a distance
// from a centre.
inline juce::Point<int> polarPixel (juce::Point<float> centre, float angle, float distance)
{
    return { static_cast<int> (std::floor (centre.x + distance * std::sin (angle))),
             static_cast<int> (std::floor (centre.y - distance * std::cos (angle))) };
}
} // namespace zor::test
