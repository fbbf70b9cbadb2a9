/*
 * Runs the command-line render end to end through veskaJson and checks its JSON report against the
 * file it writes, measured again independently with integratedLufs and truePeakDbtp. The first
 * test takes four synthetic programme characters toward a streaming and a loud target, checks
 * ceiling, clamp guard, pass count and the report's verdict, and prints a table of the figures.
 * The second uses inputs where gain cannot help and expects an immediate stop with a named reason
 * and exit code 0. Input files live in one TempDir per test and are reused across targets.
 */
#include "host/render/Programmes.h"
#include "host/render/RenderSupport.h"

#include <cmath>

namespace
{
using namespace zor::test;

constexpr double fs = 48000.0;

struct Case
{
    Character character;
    // Integrated loudness the generated programme is scaled to before rendering.
    double inputLufs; // as released: peaks under 0 dBFS
    double targetLufs;
    // Whether the test expects the render to land within 0.5 LU of the target; when false it must
    // stop short with a reason.
    bool reachable;
};

// Each programme toward a streaming and a loud target, with the default settings
// otherwise; every figure checked with libebur128 on the file as written.
TEST (MasteringLoop, LandsOnReachableTargetsAndSaysWhyItStoppedShortOfTheOthers)
{
    // Only the dense programme is expected to reach -9; every character is expected to reach -14.
    const Case cases[] = {
        { Character::dense, -11.0, -14.0, true },      { Character::dense, -11.0, -9.0, true },
        { Character::percussive, -20.0, -14.0, true }, { Character::percussive, -20.0, -9.0, false },
        { Character::sustained, -18.0, -14.0, true },  { Character::sustained, -18.0, -9.0, false },
        { Character::bright, -16.0, -14.0, true },     { Character::bright, -16.0, -9.0, false },
    };
    TempDir tmp;
    // Column headings; each row below is padded to the same widths in this order.
    juce::String table =
        "\ncase                        crest  asked  reached  passes  gain(learned)  ceiling  clamped  "
        "TP      speed  reason\n";
    for (const auto& c : cases)
    {
        // For example "dense at -14"; the target is formatted with no decimals.
        const auto name = juce::String (nameOf (c.character)) + " at " + juce::String (c.targetLufs, 0);
        SCOPED_TRACE (name);
        // Twelve seconds of the character's programme, scaled to the case's input loudness.
        const auto audio = programme (c.character, 12.0, fs, c.inputLufs);
        const auto in = tmp / (juce::String (nameOf (c.character)) + ".wav");
        // Each character's input is written once and reused for its second target.
        if (! in.existsAsFile())
        {
            // The input must stay under full scale, as a released track would.
            ASSERT_LT (audio.getMagnitude (0, audio.getNumSamples()), 1.0f) << "a release does not clip";
            ASSERT_TRUE (writeAudio (in, audio, fs, 24));
        }
        // Spaces become underscores, e.g. "dense_at_-14.wav".
        const auto out = tmp / (name.replaceCharacter (' ', '_') + ".wav");

        int exitCode = -1;
        // Runs "render IN OUT --target T" and returns the parsed report; exitCode is filled in by
        // the call.
        const auto report = veskaJson (
            { "render", in.getFullPathName(), out.getFullPathName(), "--target", juce::String (c.targetLufs, 0) },
            exitCode);
        ASSERT_EQ (exitCode, 0);
        const auto master = report["master"];
        const auto written = readAudio (out);
        // Loudness and true peak are measured on the file as read back, not taken from the report,
        // so the report's figures are checked against the audio.
        const auto lufs = integratedLufs (written.samples, fs);
        const auto peak = truePeakDbtp (written.samples, fs);
        const auto reached = static_cast<bool> (master["reached"]);
        const auto reason = master["stopReason"].toString();
        // One row per case, printed only after all cases so a failing expectation does not hide
        // the rest.
        table << name.paddedRight (' ', 28) << juce::String (crestFactorDb (audio), 1).paddedRight (' ', 7)
              << juce::String (c.targetLufs, 0).paddedRight (' ', 7) << juce::String (lufs, 2).paddedRight (' ', 9)
              << juce::String (static_cast<int> (master["passes"])).paddedRight (' ', 8)
              << (juce::String (static_cast<double> (master["finalGainDb"]), 2) + " ("
                  + juce::String (static_cast<double> (master["learnedGainDb"]), 2) + ")")
                     .paddedRight (' ', 15)
              << juce::String (static_cast<double> (master["finalCeilingDbtp"]), 2).paddedRight (' ', 9)
              << juce::String (static_cast<double> (master["clampedPercent"]), 3).paddedRight (' ', 9)
              << juce::String (peak, 2).paddedRight (' ', 8)
              << (juce::String (juce::roundToInt (static_cast<double> (report["speed"]["realTimeFactor"]))) + "x")
                     .paddedRight (' ', 7)
              << reason << "\n";

        // Allows 0.05 dB of measurement difference above the -1 dBTP ceiling.
        EXPECT_LE (peak, -1.0 + 0.05) << "true peak over the -1 dBTP ceiling";
        // Compared with the guard the same report states, so a changed default guard does not
        // break this check.
        EXPECT_LE (static_cast<double> (master["clampedPercent"]), static_cast<double> (master["clampGuardPercent"]))
            << "clamped past the guard";
        // Reachable targets must land within 5 passes; unreachable ones may use up to 8.
        EXPECT_LE (static_cast<int> (master["passes"]), c.reachable ? 5 : 8);
        // The report's reached flag must agree with the independent measurement: reached exactly
        // when the file is within 0.5 LU of the target.
        EXPECT_EQ (reached, std::abs (lufs - c.targetLufs) <= 0.5) << "the report's verdict against " << lufs;
        // The reported difference must match measured minus target to within 0.01 LU.
        EXPECT_NEAR (static_cast<double> (master["differenceLu"]), lufs - c.targetLufs, 0.01);
        if (c.reachable)
        {
            EXPECT_NEAR (lufs, c.targetLufs, 0.5);
            EXPECT_EQ (reason, "target reached");
        }
        else
        {
            EXPECT_FALSE (reached) << lufs << " LUFS";
            // Any of these reasons is accepted, since which limit stops the search first depends
            // on the programme.
            EXPECT_TRUE (reason == "gain limit" || reason == "diminishing return" || reason == "clamp guard"
                         || reason == "ceiling limit")
                << reason;
            // An unreachable target must leave the file below it, never overshoot.
            EXPECT_LT (lufs, c.targetLufs) << "stopped short, never past";
        }
    }
    // Printed for inspection of speed and gains; it is not checked.
    std::cout << table;
}
// Where gain cannot help, the passes stop at once and say why, still exit 0.
TEST (MasteringLoop, StopsAtOnceWhereGainCannotHelp)
{
    struct Stop
    {
        const char* name;
        double seconds;
        const char* option;
        const char* value;
        const char* reason;
        // Expected number of passes before the stop: two where a step of gain must be tried to see
        // it changes nothing, one where nothing can be measured.
        int passes;
    };
    const Stop stops[] = {
        { "no intensity: gain moves nothing", 4.0, "--intensity", "0", "diminishing return", 2 },
        { "shorter than a loudness block", 0.3, "--tone", "neutral", "nothing to measure", 1 },
    };
    TempDir tmp;
    for (const auto& s : stops)
    {
        SCOPED_TRACE (s.name);
        // Named by duration, so each stop writes its own input file.
        const auto in = tmp / (juce::String (s.seconds) + ".wav");
        ASSERT_TRUE (writeAudio (in, programme (Character::sustained, s.seconds, fs, -20.0), fs, 24));
        int exitCode = -1;
        const auto report = veskaJson (
            { "render", in.getFullPathName(), (tmp / "out.wav").getFullPathName(), "--force", s.option, s.value },
            exitCode);
        EXPECT_EQ (exitCode, 0);
        EXPECT_EQ (report["master"]["stopReason"].toString(), s.reason);
        EXPECT_EQ (static_cast<int> (report["master"]["passes"]), s.passes);
        // Neither input can reach a target, so both reports must say it was not reached.
        EXPECT_FALSE (static_cast<bool> (report["master"]["reached"]));
    }
}
} // namespace
