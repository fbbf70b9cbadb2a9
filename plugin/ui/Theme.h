#pragma once

#include <juce_graphics/juce_graphics.h>

namespace zor::ui
{
// The one colour-and-metrics record every drawing routine reads at the point of
// use. Translucent and brighter variants are derived where they are drawn.
struct Theme
{
    juce::Colour background, panel, surface, track, outline;
    juce::Colour accent, accentBright, accentDim, accentDeep;
    juce::Colour teal, tealBright;
    juce::Colour text, textMuted, textDim;
    juce::Colour danger, good;

    float cornerRadius, arcWidthRatio, spacing;
    float titleSize, headingSize, labelSize, bodySize, smallSize;
};

// Near-black surfaces with a faint blue cast and an amber accent family.
Theme obsidianTheme();

// The process-wide record, filled from obsidianTheme() on first use. Writable so
// that another theme can be put in its place; nothing in the product writes to
// it today. Message thread.
Theme& mutableTheme();

// The platform's default monospaced face: captions, labels and numbers.
juce::Font monoFont (float size, bool bold);

// The default sans-serif face: the product title and subtitle.
juce::Font sansFont (float size, bool bold);
} // namespace zor::ui
