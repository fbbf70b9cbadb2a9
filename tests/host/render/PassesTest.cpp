/*
 * Runs a render through veskaJson, which returns the parsed JSON report and sets the exit code,
 * and checks that report against independent measurements of the written file. The first test
 * sweeps programmes, targets and limiter modes, and prints one table row per case after all of
 * them have run. The second test sets up conditions that force each stop reason and checks the
 * reason, the pass count and the explanation text.
 */
#include "support/Programmes.h"
#include "support/RenderSupport.h"

#include <cmath>

namespace
{
using namespace zor::test;

constexpr double fs = 48000.0;

struct Case
{
    Character character;
    double inputLufs; // as released: peaks under 0 dBFS
    double targetLufs;
    const char* limiter;
    // Whether the passes must land within 0.5 LU of the target and stop with "target reached", or
    // must stop short of it.
    bool reachable;
};

// Each programme toward a streaming and a loud target, with the default settings
// otherwise; every figure checked with libebur128 on the file as written. The
// classic limiter lets bright and peaky material over the ceiling, so the passes
// stop short of a loud target; the true-peak one holds the ceiling there.
TEST (Passes, LandsOnReachableTargetsAndSaysWhyItStoppedShortOfTheOthers)
{
    // The bright programme at -12 is unreachable with the classic limiter but reachable with the
    // true-peak one, so this pair shows the modes differ.
    const Case cases[] = {
        { Character::dense, -11.0, -14.0, "classic", true },
        { Character::dense, -11.0, -9.0, "classic", true },
        { Character::percussive, -20.0, -14.0, "classic", true },
        { Character::percussive, -20.0, -9.0, "classic", false },
        { Character::sustained, -18.0, -14.0, "classic", true },
        { Character::sustained, -18.0, -9.0, "classic", false },
        { Character::bright, -16.0, -14.0, "classic", true },
        { Character::bright, -16.0, -9.0, "classic", false },
        { Character::bright, -16.0, -12.0, "classic", false },
        { Character::bright, -16.0, -12.0, "true-peak", true },
        { Character::percussive, -20.0, -9.0, "true-peak", false },
        { Character::bright, -16.0, -9.0, "true-peak", false },
    };
    TempDir tmp;
    juce::String table =
        "\ncase                                  crest  asked  reached  passes  gain(learned)  ceiling  clamped  "
        "TP      speed  reason\n";
    for (const auto& c : cases)
    {
        const auto name =
            juce::String (nameOf (c.character)) + " at " + juce::String (c.targetLufs, 0) + ", " + c.limiter;
        SCOPED_TRACE (name);
        const auto audio = programme (c.character, 12.0, fs, c.inputLufs);
        const auto in = tmp / (juce::String (nameOf (c.character)) + ".wav");
        // Cases that share a character reuse the file written by the first of them, which holds
        // only because each character always has the same inputLufs here.
        if (! in.existsAsFile())
        {
            // The programme's peak must stay under full scale so the 24-bit file holds it without
            // clipping.
            ASSERT_LT (audio.getMagnitude (0, audio.getNumSamples()), 1.0f) << "a release does not clip";
            ASSERT_TRUE (writeAudio (in, audio, fs, 24));
        }
        // Each case writes its own output, for example "bright_at_-12,_true-peak.wav".
        const auto out = tmp / (name.replaceCharacter (' ', '_') + ".wav");

        int exitCode = -1;
        // The target is passed with no decimals, so -14.0 becomes "-14".
        const auto report = veskaJson ({ "render", in.getFullPathName(), out.getFullPathName(), "--target",
                                         juce::String (c.targetLufs, 0), "--limiter", c.limiter },
                                       exitCode);
        ASSERT_EQ (exitCode, 0);
        const auto master = report["master"];
        const auto written = readAudio (out);
        const auto lufs = integratedLufs (written.samples, fs);
        const auto peak = truePeakDbtp (written.samples, fs);
        const auto reached = static_cast<bool> (master["reached"]);
        const auto reason = master["stopReason"].toString();
        // The padding widths match the header's columns so each row lines up under it.
        table << name.paddedRight (' ', 38) << juce::String (crestFactorDb (audio), 1).paddedRight (' ', 7)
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

        EXPECT_EQ (report["settings"]["limiter"].toString(), c.limiter);
        if (juce::String (c.limiter) == "true-peak")
        {
            // It holds the true peak itself: neither a lower ceiling nor the clamp is needed.
            EXPECT_EQ (static_cast<double> (master["finalCeilingDbtp"]), -1.0);
            EXPECT_EQ (static_cast<int> (master["clampedSamples"]), 0);
        }
        // The allowed true peak is -0.95 dBTP for the classic limiter and -0.9 dBTP for the
        // true-peak one.
        EXPECT_LE (peak, -1.0 + (juce::String (c.limiter) == "classic" ? 0.05 : 0.1))
            << "true peak over the -1 dBTP ceiling";
        EXPECT_LE (static_cast<double> (master["clampedPercent"]), static_cast<double> (master["clampGuardPercent"]))
            << "clamped past the guard";
        // Unreachable targets are allowed more passes, up to 8 rather than 5, before they stop.
        EXPECT_LE (static_cast<int> (master["passes"]), c.reachable ? 5 : 8);
        // The report's verdict must agree with the file's measured loudness: reached only within
        // 0.5 LU of the target.
        EXPECT_EQ (reached, std::abs (lufs - c.targetLufs) <= 0.5) << "the report's verdict against " << lufs;
        // differenceLu is the measured loudness minus the target; a file at -14.3 against -14
        // gives -0.3.
        EXPECT_NEAR (static_cast<double> (master["differenceLu"]), lufs - c.targetLufs, 0.01);
        if (c.reachable)
        {
            EXPECT_NEAR (lufs, c.targetLufs, 0.5);
            EXPECT_EQ (reason, "target reached");
        }
        else
        {
            EXPECT_FALSE (reached) << lufs << " LUFS";
            // The classic passes may run out between the clamp guard and a ceiling still coming down.
            EXPECT_TRUE (reason == "gain limit" || reason == "diminishing return" || reason == "clamp guard"
                         || reason == "ceiling limit" || reason == "limiter guard"
                         || (reason == "pass limit" && juce::String (c.limiter) == "classic"))
                << reason;
            // A stopped-short render must be quieter than the target, never louder.
            EXPECT_LT (lufs, c.targetLufs) << "stopped short, never past";
        }
    }
    std::cout << table;
}
// Where gain cannot help, or a limit is reached, the passes stop and say why,
// still exit 0. Where more gain only feeds the compressor, the reason says how
// much of it the compressor took back.
TEST (Passes, StopsShortAndSaysWhy)
{
    // Each stop's options are appended to the render arguments after --force.
    struct Stop
    {
        const char* name;
        Character character;
        double seconds, inputLufs;
        juce::StringArray options;
        const char* reason;
        int maxPasses;
        const char* explained; // in the explanation
    };
    // The 0.3 s input is shorter than a 400 ms loudness block, so there is nothing to measure. The
    // -30 LUFS input needs more gain toward -9 than the gain's range allows.
    const Stop stops[] = {
        { "no intensity: gain moves nothing",
          Character::sustained,
          4.0,
          -20.0,
          { "--intensity", "0" },
          "diminishing return",
          2,
          "the compressor took back 0.0 dB" },
        { "shorter than a loudness block",
          Character::sustained,
          0.3,
          -20.0,
          { "--tone", "neutral" },
          "nothing to measure",
          1,
          "silent" },
        { "too quiet for the gain's range",
          Character::sustained,
          4.0,
          -30.0,
          { "--target", "-9" },
          "gain limit",
          1,
          "the compressor took back" },
        { "bright, toward a loud target under a tight limiter guard",
          Character::bright,
          4.0,
          -16.0,
          { "--target", "-9", "--limiter-guard", "2" },
          "limiter guard",
          8,
          "(--limiter-guard)" },
    };
    TempDir tmp;
    for (const auto& s : stops)
    {
        SCOPED_TRACE (s.name);
        // The pointer difference gives each stop's index, so the inputs are named in0.wav to
        // in3.wav.
        const auto in = tmp / ("in" + juce::String (&s - stops) + ".wav");
        const auto audio = programme (s.character, s.seconds, fs, s.inputLufs);
        ASSERT_TRUE (writeAudio (in, audio, fs, 24));
        // Every stop writes to the same output path.
        const auto out = tmp / "out.wav";
        juce::StringArray args { "render", in.getFullPathName(), out.getFullPathName(), "--force" };
        args.addArray (s.options);
        int exitCode = -1;
        const auto report = veskaJson (args, exitCode);
        // A run that stops short still exits 0.
        EXPECT_EQ (exitCode, 0);
        const auto master = report["master"];
        EXPECT_EQ (master["stopReason"].toString(), s.reason);
        EXPECT_LE (static_cast<int> (master["passes"]), s.maxPasses);
        EXPECT_FALSE (static_cast<bool> (master["reached"]));
        const auto explanation = master["stopExplanation"].toString();
        EXPECT_TRUE (explanation.contains (s.explained)) << explanation;

        const auto written = readAudio (out);
        if (juce::String (s.reason) == "gain limit")
        {
            // The report's figure, and the compressor at work at the top of the gain's range.
            const auto compressor = static_cast<double> (master["compressorAverageReductionDb"]);
            // The explanation quotes the compressor figure to one decimal, so 2.34 must appear as
            // "2.3 dB on average".
            EXPECT_TRUE (explanation.contains (juce::String (compressor, 1) + " dB on average")) << explanation;
            EXPECT_GT (compressor, 1.0);
        }
        if (juce::String (s.reason) == "limiter guard")
        {
            // The share of time beyond 1 dB of limiting stays within the 2 percent set by
            // --limiter-guard 2.
            EXPECT_LE (static_cast<double> (master["limiterPercentBeyond1Db"]), 2.0);
            EXPECT_LT (integratedLufs (written.samples, fs), -9.0) << "stopped short, never past";
            // The same true-peak ceiling, -1 dBTP with a 0.1 dB allowance, holds when the passes
            // stop at the limiter guard.
            EXPECT_LE (truePeakDbtp (written.samples, fs), -1.0 + 0.1);
        }
    }
}
} // namespace
