/*
 * Checks that rendering editors leaves the shared, writable theme record byte-identical to the
 * obsidian preset. It also checks that the font helpers ask for the platform's default monospaced
 * and sans-serif faces at the requested size and weight, and that the monospaced one really has
 * equal-width glyphs.
 */
#include "ui/Theme.h"
#include "support/EditorSupport.h"
#include "support/ProcessorFixture.h"

#include <cmath>
#include <cstring>

namespace
{
using namespace zor::test;

TEST (Theme, DrawingLeavesTheSharedRecordAsThePreset)
{
    // Two editors draw from the same record, so any change one of them writes into it during
    // rendering would show up in the memcmp below.
    LiveEditor first, second;
    first.render();
    second.render();
    const auto preset = zor::ui::obsidianTheme();
    EXPECT_EQ (std::memcmp (&zor::ui::mutableTheme(), &preset, sizeof (preset)), 0);
}

TEST (Theme, FontsAskForTheDefaultFacesAtTheirSize)
{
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
        // A null typeface pointer would mean the request resolved to no face at all on this
        // machine.
        EXPECT_NE (c.font.getTypefacePtr(), nullptr) << "no face found for it";
    }

    // The placeholder must resolve to a face whose glyphs really are all as wide.
    for (const auto bold : { false, true })
    {
        const auto mono = zor::ui::monoFont (18.0f, bold);
        // At 18 pixels, narrow and wide glyphs would differ clearly in a proportional face; equal
        // widths in both weights show it is monospaced.
        EXPECT_FLOAT_EQ (juce::GlyphArrangement::getStringWidth (mono, "iiii"),
                         juce::GlyphArrangement::getStringWidth (mono, "WWWW"))
            << "bold " << bold;
    }
}
} // namespace
