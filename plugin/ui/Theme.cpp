/*
 * Holds the process-wide theme record and builds the two fonts. mutableTheme copies obsidianTheme
 * into a function-local static on its first call, so every later caller gets the same object. The
 * fonts are made anew on each call from a size and a bold flag.
 */
#include "Theme.h"

#include <type_traits>

namespace zor::ui
{
// Keeps Theme a plain record of colours and floats, so copying one in whole is a memberwise copy.
static_assert (std::is_trivially_copyable_v<Theme>);

Theme obsidianTheme()
{
    Theme t;
    t.background = juce::Colour (0xff0c0c0e);
    t.panel = juce::Colour (0xff141417);
    t.surface = juce::Colour (0xff1a1a1e);
    t.track = juce::Colour (0xff26262b);
    t.outline = juce::Colour (0xff34343b);
    t.accent = juce::Colour (0xffe8b24c);
    t.accentBright = juce::Colour (0xfff3d38a);
    t.accentDim = juce::Colour (0xffc9922f);
    t.accentDeep = juce::Colour (0xff8a2f1c);
    t.teal = juce::Colour (0xff37b9a8);
    t.tealBright = juce::Colour (0xff7fe6d6);
    t.text = juce::Colour (0xffeceae6);
    t.textMuted = juce::Colour (0xffa6988a);
    t.textDim = juce::Colour (0xff6f6357);
    t.danger = juce::Colour (0xffff5c4d);
    t.good = juce::Colour (0xff8fcb6e);
    t.cornerRadius = 12.0f;
    t.arcWidthRatio = 0.16f;
    t.spacing = 6.0f;
    t.titleSize = 22.0f;
    t.headingSize = 15.0f;
    t.labelSize = 12.0f;
    t.bodySize = 11.0f;
    t.smallSize = 10.0f;
    return t;
}

Theme& mutableTheme()
{
    // The language initialises this once, on the first call, even if several threads arrive
    // together.
    static Theme t = obsidianTheme();
    return t;
}

juce::Font monoFont (float size, bool bold)
{
    // The bold or regular face is chosen by style name.
    return juce::Font (juce::FontOptions()
                           .withName (juce::Font::getDefaultMonospacedFontName())
                           .withHeight (size)
                           .withStyle (bold ? "Bold" : "Regular"));
}

juce::Font sansFont (float size, bool bold)
{
    // No name is given, so the default sans-serif face is used.
    return juce::Font (juce::FontOptions (size, bold ? juce::Font::bold : juce::Font::plain));
}
} // namespace zor::ui
