#include "support/Programmes.h"
#include "support/RenderSupport.h"

namespace
{
using namespace zor::test;

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data;
}

// The estimate changes how the gain is found, never what is rendered: OUT is,
// byte for byte, the render of the state it reports, as a render of that state
// used as it is writes it. Whether a lossy IN was kept decoded between the
// passes or decoded again for each, OUT and every figure are the same.
TEST (StreamedRender, OutIsTheRenderOfItsStateWhateverFoundIt)
{
    TempDir tmp;
    constexpr double fs = 44100.0;
    struct Case
    {
        const char* what;
        Character character;
        const char* in;
        juce::StringArray options;
    };
    const Case cases[] = {
        { "dense to loud", Character::dense, "dense.wav", { "--target", "loud" } },
        { "percussive, classic limiter", Character::percussive, "percussive.flac", { "--limiter", "classic" } },
        { "bright Ogg", Character::bright, "bright.ogg", {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (writeAudio (tmp / c.in, programme (c.character, 12.0, fs, -20.0), fs, 16));
        const auto render = [&] (const juce::String& out, juce::StringArray more, int& exitCode)
        {
            juce::StringArray args { "render", (tmp / c.in).getFullPathName(), (tmp / out).getFullPathName() };
            args.addArray (more);
            return veskaJson (args, exitCode);
        };
        int exitCode = -1;
        auto searched = c.options;
        searched.addArray ({ "--state-out", (tmp / (juce::String (c.in) + ".state")).getFullPathName() });
        const auto report = render (juce::String (c.in) + "-searched.wav", searched, exitCode);
        ASSERT_EQ (exitCode, 0);
        ASSERT_GT (static_cast<int> (report["master"]["estimatedPasses"]), 0) << "the gain was found on the estimate";

        const auto replayed =
            render (juce::String (c.in) + "-replayed.wav",
                    { "--state-in", (tmp / (juce::String (c.in) + ".state")).getFullPathName() }, exitCode);
        ASSERT_EQ (exitCode, 0);
        EXPECT_EQ (replayed["master"]["stopReason"].toString(), "saved state used as it is");
        EXPECT_TRUE (bytesOf (tmp / (juce::String (c.in) + "-searched.wav"))
                     == bytesOf (tmp / (juce::String (c.in) + "-replayed.wav")));

        auto decodedAgain = c.options;
        decodedAgain.addArray ({ "--memory", "0" });
        const auto again = render (juce::String (c.in) + "-again.wav", decodedAgain, exitCode);
        ASSERT_EQ (exitCode, 0);
        EXPECT_TRUE (bytesOf (tmp / (juce::String (c.in) + "-searched.wav"))
                     == bytesOf (tmp / (juce::String (c.in) + "-again.wav")));
        EXPECT_EQ (juce::JSON::toString (again["master"]), juce::JSON::toString (report["master"]));
    }
}
} // namespace
