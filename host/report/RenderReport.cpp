/*
 * Turns a finished RenderReport into three forms: an aligned text summary (formatText), short
 * label-and-value lines for a caption (captionOf), and a JSON tree (toJson) that jsonText
 * serializes. The helpers in the anonymous namespace print numbers with their units and show any
 * non-finite figure as "-inf" in text and as null in JSON. When the report carries a
 * ReferenceMatch, referenceLines and referenceJson add REF's figures and how far OUT is from them.
 * Each of the three formatters reads the final pass through r.final() only inside a check that
 * r.passes is not empty.
 */
#include "report/RenderReport.h"

#include "render/Reference.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace zor::host
{
namespace
{
// JSON has no infinity or NaN, so a non-finite figure, such as the integrated loudness of silence,
// becomes a void var, which juce::JSON writes as null.
juce::var orNull (double value) { return std::isfinite (value) ? juce::var (value) : juce::var(); }

// Every non-finite value, NaN and +inf included, prints as "-inf"; for example fixed (-14.03, 1,
// "LUFS") gives "-14.0 LUFS".
juce::String fixed (double value, int decimals, const char* unit)
{
    if (! std::isfinite (value))
        return juce::String ("-inf ") + unit;
    return juce::String (value, decimals) + " " + unit;
}

// Only zero and positive values get an explicit "+", since negatives already carry their minus:
// 2.34 gives "+2.3 dB" and 0.0 gives "+0.0 dB".
juce::String signedDb (double value) { return (value >= 0.0 ? "+" : "") + juce::String (value, 1) + " dB"; }

// The estimate's share of the passes, where there was one: "3 estimated and ".
juce::String estimated (const RenderReport& r)
{
    // Empty when there were no estimates, so the sentence reads "after 2 whole passes" with
    // nothing in between.
    return r.estimates.empty() ? juce::String() : juce::String (static_cast<int> (r.estimates.size())) + " estimated and ";
}

// Every count other than 1 is labelled "stereo".
juce::String channelsText (int channels) { return channels == 1 ? "mono" : "stereo"; }

// A target as it was asked: a choice's whole number, or a reference's loudness to a tenth.
juce::String targetText (float lufs) { return juce::String (lufs, lufs == std::floor (lufs) ? 0 : 1); }

// Shares under 1 % get three decimals so that small limiter shares do not round to nothing:
// 0.00042 gives "0.042 %" and 0.253 gives "25.3 %".
juce::String percent (double share) { return juce::String (100.0 * share, share < 0.01 ? 3 : 1) + " %"; }

// The limiter's reduction: its largest, and the time beyond each depth.
juce::String limiterText (const zor::ChainActivity& a)
{
    juce::StringArray beyond;
    // One entry per depth in ChainActivity::depthsDb, in that array's order, each depth printed
    // without decimals and followed by its share from limiterShareBeyond at the same index.
    for (size_t k = 0; k < zor::ChainActivity::depthsDb.size(); ++k)
        beyond.add (juce::String (zor::ChainActivity::depthsDb[k], 0) + " dB " + percent (a.limiterShareBeyond (k)));
    // The result reads "largest reduction X dB; beyond D1 dB p1 %, D2 dB p2 % of the time".
    return "largest reduction " + juce::String (a.limiterLargestDb, 1) + " dB; beyond " + beyond.joinIntoString (", ")
        + " of the time";
}
// REF's figures, and OUT's loudness and balance beside them with what is left between.
juce::StringArray referenceLines (const RenderReport& r, const ReferenceMatch& ref)
{
    const auto& f = ref.figures;
    // Prints the distance as a magnitude and drops its sign, so -0.3 becomes "0.3 LU"; a
    // non-finite distance, as when OUT or REF is silent, prints "-inf".
    const auto left = [] (double v, const char* unit)
    { return std::isfinite (v) ? juce::String (std::abs (v), 1) + " " + unit : juce::String ("-inf ") + unit; };
    juce::StringArray lines;
    // The first line gives REF's own file facts and loudness figures, independent of the render.
    lines.add ("  reference " + ref.path + ": " + juce::String (ref.sampleRate, 0) + " Hz, "
               + channelsText (ref.channels) + "; integrated " + fixed (f.integratedLufs, 1, "LUFS") + ", range "
               + fixed (f.rangeLu, 1, "LU") + ", true peak " + fixed (f.truePeakDbtp, 2, "dBTP") + ", balance "
               + signedDb (ref.balanceDb));

    // OUT minus REF: an OUT of -13.8 against a REF of -14.1 leaves 0.3 LU, which counts as reached
    // when within reachedWithinLu. A -inf OUT gives an infinite or NaN distance, and either test
    // fails, so it reads NOT reached.
    const auto loudnessLeft = r.out.integratedLufs - f.integratedLufs;
    const auto within = std::abs (loudnessLeft) <= reachedWithinLu;
    // The closing clause names what set the target: with targetFromReference the saved choice was
    // the nearest and the learned gain carries REF's loudness; otherwise the --target value did.
    lines.add ("  loudness  OUT " + fixed (r.out.integratedLufs, 1, "LUFS") + " against REF's "
               + fixed (f.integratedLufs, 1, "LUFS") + ": " + left (loudnessLeft, "LU") + " from it ("
               + (within ? "reached" : "NOT reached") + ")"
               + (ref.targetFromReference
                      ? "; the state saved the \"target\" choice " + targetText (ref.savedTargetLufs)
                          + " LUFS, the nearest: the learned gain, not that choice, carries REF's loudness"
                      : "; --target " + targetText (r.targetLufs) + " LUFS set the target instead"));

    // The distance and the reached test come from balanceLeftDb and balanceReached; the note on
    // the tilt's limit appears only when tiltAtLimit is set, and "render" is pluralized from
    // tiltRenders.
    lines.add ("  balance   OUT " + signedDb (ref.outBalanceDb) + " against REF's " + signedDb (ref.balanceDb) + ": "
               + left (ref.balanceLeftDb(), "dB") + " from it (" + (ref.balanceReached() ? "reached" : "NOT reached")
               + (ref.tiltAtLimit ? ", the tilt stopped at its limit of " + signedDb (r.tiltDb) : juce::String())
               + "); IN " + signedDb (ref.inBalanceDb) + ", tilt " + signedDb (r.tiltDb) + " found in "
               + juce::String (ref.tiltRenders) + (ref.tiltRenders == 1 ? " render" : " renders")
               + " of the learn window");
    // A fixed explanatory line stating what the balance measures and over which spans each side
    // was measured.
    lines.add (
        "            (energy under 300 Hz over energy above 3 kHz, as the plug-in's learn hears it: REF over its "
        "whole length, IN and OUT over the learn window)");
    return lines;
}

// Carries the same facts as referenceLines, but with the loudness distance kept signed. Loudness
// figures pass through orNull while balance values are stored as they are, and balanceSpan and
// outBalanceSpan record that REF was measured whole and OUT over the learn window.
juce::var referenceJson (const RenderReport& r, const ReferenceMatch& ref)
{
    const auto& f = ref.figures;
    auto* o = new juce::DynamicObject();
    o->setProperty ("path", ref.path);
    o->setProperty ("sampleRate", ref.sampleRate);
    o->setProperty ("channels", ref.channels);
    o->setProperty ("integratedLufs", orNull (f.integratedLufs));
    o->setProperty ("loudnessRangeLu", orNull (f.rangeLu));
    o->setProperty ("samplePeakDbfs", orNull (f.samplePeakDbfs));
    o->setProperty ("truePeakDbtp", orNull (f.truePeakDbtp));
    o->setProperty ("balanceDb", ref.balanceDb);
    o->setProperty ("balanceSpan", "whole");
    o->setProperty ("inBalanceDb", ref.inBalanceDb);
    o->setProperty ("outBalanceDb", ref.outBalanceDb);
    o->setProperty ("outBalanceSpan", "learnWindow");
    o->setProperty ("balanceDifferenceDb", ref.balanceLeftDb());
    o->setProperty ("balanceReached", ref.balanceReached());
    o->setProperty ("tiltDb", r.tiltDb);
    o->setProperty ("tiltAtLimit", ref.tiltAtLimit);
    o->setProperty ("tiltRenders", ref.tiltRenders);
    o->setProperty ("outIntegratedLufs", orNull (r.out.integratedLufs));
    o->setProperty ("loudnessDifferenceLu", orNull (r.out.integratedLufs - f.integratedLufs));
    // The same test as the text line, so the text and the JSON always agree on whether REF's
    // loudness was reached.
    o->setProperty ("loudnessReached", std::abs (r.out.integratedLufs - f.integratedLufs) <= reachedWithinLu);
    o->setProperty ("targetFromReference", ref.targetFromReference);
    o->setProperty ("savedTargetLufs", ref.savedTargetLufs);
    return juce::var (o);
}
} // namespace

// Either direction counts: a distance of -0.4 dB is tested as 0.4 against balanceReachedWithinDb.
bool ReferenceMatch::balanceReached() const noexcept { return std::abs (balanceLeftDb()) <= balanceReachedWithinDb; }

// Builds the lines in a fixed order (paths, audio, settings, learn, loudness table, overs, then
// the pass section, reference, presets, picture, speed and warnings) and joins them with "\n",
// adding a final newline.
juce::String formatText (const RenderReport& r)
{
    juce::StringArray lines;
    lines.add (r.input + " -> " + r.output);
    lines.add ("  audio     " + juce::String (r.sampleRate, 0) + " Hz, " + channelsText (r.channels) + ", "
               + juce::String (r.seconds(), 2) + " s; " + r.inputFormat + " -> " + r.outputFormat);
    // The intensity shows a decimal only when it has a fraction: 50 prints "50" and 62.5 prints
    // "62.5".
    lines.add ("  settings  target " + targetText (r.targetLufs) + " LUFS, tone " + r.tone + ", intensity "
               + juce::String (r.intensity, r.intensity == std::floor (r.intensity) ? 0 : 1) + " %, ceiling "
               + juce::String (r.ceilingDb, 1) + " dBTP, limiter " + r.limiterMode + ", block "
               + juce::String (r.blockSize));
    // A new learn names its window: a start of 30 s with a length of 20 s reads "from 30.00 s to
    // 50.00 s". Otherwise the state file the gain and tilt were loaded from is named.
    const auto learnedFrom = r.newLearn ? "learned from " + juce::String (r.learnStartSeconds, 2) + " s to "
            + juce::String (r.learnStartSeconds + r.learnSeconds, 2) + " s, which the plug-in's meter reads at "
            + fixed (r.learnWindowLufs, 1, "LUFS")
                                        : "from " + r.stateIn + ", no new learn";
    lines.add ("  learned   gain " + signedDb (r.gainDb) + ", tilt " + signedDb (r.tiltDb) + "  (" + learnedFrom + ")");

    // The label and the first three figures are padded to 10, 14, 10 and 14 characters so they sit
    // under the header line below; paddedRight never truncates, so a longer field shifts the
    // columns after it.
    const auto row = [] (const char* name, const LoudnessFigures& f)
    {
        return juce::String ("  ") + juce::String (name).paddedRight (' ', 10)
            + fixed (f.integratedLufs, 1, "LUFS").paddedRight (' ', 14)
            + fixed (f.rangeLu, 1, "LU").paddedRight (' ', 10)
            + fixed (f.samplePeakDbfs, 2, "dBFS").paddedRight (' ', 14) + fixed (f.truePeakDbtp, 2, "dBTP");
    };
    // The header also states the oversampling factor behind the true peaks, taken from OUT's
    // figures.
    lines.add ("            integrated    range     sample peak   true peak ("
               + juce::String (r.out.truePeakOversampling) + "x oversampled)");
    lines.add (row ("input", r.in));
    lines.add (row ("output", r.out));

    // The count of overs, followed by at most the first five of their times, with ", ..." when
    // there are more.
    juce::String overs = "  overs     " + juce::String (r.out.overs);
    if (! r.out.overSeconds.empty())
    {
        juce::StringArray at;
        for (size_t i = 0; i < std::min<size_t> (r.out.overSeconds.size(), 5); ++i)
            at.add (juce::String (r.out.overSeconds[i], 3) + " s");
        overs << " (at " << at.joinIntoString (", ") << (r.out.overSeconds.size() > 5 ? ", ..." : "") << ")";
    }
    lines.add (overs);
    // Spells out how an over is counted from overToleranceDb and overMergeSeconds; a merge gap of
    // 0.05 s prints as "50 ms".
    lines.add ("            an over: a stretch of output whose true peak exceeds the " + juce::String (r.ceilingDb, 1)
               + " dBTP ceiling by more than " + juce::String (overToleranceDb, 3) + " dB; stretches less than "
               + juce::String (overMergeSeconds * 1000.0, 0) + " ms apart count as one");
    // The pass section is written only when passes exist, because r.final() is read inside it.
    if (! r.passes.empty())
    {
        const auto& f = r.final();
        // The miss is OUT minus the target: -14.2 against -14 gives "(-0.2 LU)"; a non-finite miss
        // prints "-inf LU".
        const auto miss = r.out.integratedLufs - r.targetLufs;
        lines.add ("  target    " + juce::String (r.targetLufs, 1) + " LUFS " + (r.reached ? "reached" : "NOT reached")
                   + ": output " + fixed (r.out.integratedLufs, 1, "LUFS") + " ("
                   + (std::isfinite (miss) ? (miss >= 0.0 ? "+" : "") + juce::String (miss, 1) + " LU" : "-inf LU")
                   + ") after " + estimated (r) + juce::String (static_cast<int> (r.passes.size()))
                   + (r.passes.size() == 1 ? " whole pass" : " whole passes") + "; stopped by: " + r.stopReason);
        lines.add ("            (" + r.stopExplanation + ")");
        // Sets the final pass's gain and ceiling beside the learned gain and the asked ceiling,
        // with the clamped count, its share and the clamp guard share as percentages.
        lines.add ("  final     gain " + signedDb (f.gainDb) + " (learned " + signedDb (r.gainDb) + "), ceiling "
                   + juce::String (f.ceilingDb, 2) + " dBTP (asked " + juce::String (r.ceilingDb, 1) + "), clamped "
                   + juce::String (f.clampedSamples) + " samples (" + juce::String (100.0 * r.clampedShare(), 3)
                   + " %, guard " + juce::String (100.0 * r.clampGuardShare, 3) + " %)");
        // The guard note appears only when limiterGuardShare is positive, naming the depth at
        // index limiterGuardDepth of depthsDb.
        lines.add ("  limiter   " + limiterText (f.activity)
                   + (r.limiterGuardShare > 0.0 ? " (guard " + percent (r.limiterGuardShare) + " beyond "
                              + juce::String (zor::ChainActivity::depthsDb[limiterGuardDepth], 0) + " dB)"
                                                : juce::String()));
        lines.add ("  compressor average reduction " + juce::String (f.activity.compressorAverageDb(), 1) + " dB");
    }
    // The reference's lines follow the pass section and come before the presets.
    if (r.reference)
        lines.addArray (referenceLines (r, *r.reference));
    for (const auto& preset : r.presets)
        lines.add ("  preset    " + preset);
    if (r.plot.isNotEmpty())
        lines.add ("  picture   " + r.plot);
    // Speed is the report's real-time factor alongside the audio length and the elapsed time.
    lines.add ("  speed     " + juce::String (r.realTimeFactor(), 1) + "x real time (" + juce::String (r.seconds(), 2)
               + " s of audio in " + juce::String (r.elapsedSeconds, 3) + " s)");
    for (const auto& w : r.warnings)
        lines.add ("  warning:  " + w);
    return lines.joinIntoString ("\n") + "\n";
}

// Produces short lines, each a label padded to 12 columns followed by its value, covering the
// settings, the learn, the final pass, and IN, OUT and REF.
juce::StringArray captionOf (const RenderReport& r)
{
    // Overs are listed only when asked, which here is for OUT alone.
    const auto figures = [] (juce::StringArray& lines, const char* heading, const LoudnessFigures& f, bool overs)
    {
        lines.add (heading);
        lines.add ("integrated  " + fixed (f.integratedLufs, 1, "LUFS"));
        lines.add ("range       " + fixed (f.rangeLu, 1, "LU"));
        lines.add ("true peak   " + fixed (f.truePeakDbtp, 1, "dBTP"));
        if (overs)
            lines.add ("overs       " + juce::String (f.overs));
    };

    juce::StringArray lines;
    lines.add ("settings:");
    lines.add ("target      " + targetText (r.targetLufs) + " LUFS");
    lines.add ("tone        " + r.tone);
    lines.add ("intensity   " + juce::String (r.intensity, r.intensity == std::floor (r.intensity) ? 0 : 1) + " %");
    lines.add ("ceiling     " + juce::String (r.ceilingDb, 1) + " dBTP");
    lines.add ("limiter     " + r.limiterMode);
    // The heading says whether the gain and tilt were learned in this run or loaded from a saved
    // state.
    lines.add (r.newLearn ? "learned:" : "from the saved state:");
    lines.add ("gain        " + signedDb (r.gainDb));
    lines.add ("tilt        " + signedDb (r.tiltDb));
    if (! r.passes.empty())
    {
        const auto& f = r.final();
        // chosenPass counts from zero and is shown from one: chosenPass 1 of 3 passes with 2
        // estimates reads "final, pass 2 of 3 (+2 est.):".
        lines.add ("final, pass " + juce::String (static_cast<int> (r.chosenPass) + 1) + " of "
                   + juce::String (static_cast<int> (r.passes.size()))
                   + (r.estimates.empty() ? juce::String()
                                          : " (+" + juce::String (static_cast<int> (r.estimates.size())) + " est.)")
                   + ":");
        lines.add ("gain        " + signedDb (f.gainDb));
        lines.add ("tilt        " + signedDb (r.tiltDb));
        lines.add ("ceiling     " + juce::String (f.ceilingDb, 2) + " dBTP");
        lines.add ("clamped     " + juce::String (100.0 * r.clampedShare(), 3) + " %");
        lines.add ("limiting    " + juce::String (f.activity.limiterLargestDb, 1) + " dB at most");
        // Only the first two depths of limiterShareBeyond are shown, and their labels are literal
        // text rather than read from depthsDb.
        lines.add ("  > 1 dB    " + percent (f.activity.limiterShareBeyond (0)) + " of the time");
        lines.add ("  > 3 dB    " + percent (f.activity.limiterShareBeyond (1)) + " of the time");
        lines.add ("compressor  " + juce::String (f.activity.compressorAverageDb(), 1) + " dB average");
        lines.add ("target      " + juce::String (r.reached ? "reached" : "NOT reached"));
        // What followed the passes' reason ("..., then over the ceiling as encoded") on a line of its own.
        const auto reason = r.stopReason.upToFirstOccurrenceOf (", then ", false, false);
        // A reason of "reached, then over the ceiling as encoded" prints "stopped by  reached"
        // here and "then over the ceiling as encoded" on the next line; the split uses the first
        // ", then ", but the second line starts after the first ", ".
        lines.add ("stopped by  " + reason);
        // Different strings mean ", then " was present, so a continuation line follows.
        if (reason != r.stopReason)
            lines.add ("            " + r.stopReason.fromFirstOccurrenceOf (", ", false, false));
    }
    figures (lines, "IN:", r.in, false);
    figures (lines, "OUT:", r.out, true);
    // REF gets its loudness figures plus a line setting REF's whole-length balance beside OUT's.
    if (r.reference)
    {
        figures (lines, "REF:", r.reference->figures, false);
        lines.add ("balance     " + signedDb (r.reference->balanceDb) + ", OUT " + signedDb (r.reference->outBalanceDb));
    }
    return lines;
}

// Assembles nested settings, learn, master and speed objects under one root object; each
// DynamicObject is handed to a var, which keeps it alive by reference count.
juce::var toJson (const RenderReport& r)
{
    // Only the output's object carries the overs count and the list of their times.
    const auto figures = [] (const LoudnessFigures& f, bool withOvers)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("integratedLufs", orNull (f.integratedLufs));
        o->setProperty ("loudnessRangeLu", orNull (f.rangeLu));
        o->setProperty ("samplePeakDbfs", orNull (f.samplePeakDbfs));
        o->setProperty ("truePeakDbtp", orNull (f.truePeakDbtp));
        if (withOvers)
        {
            o->setProperty ("truePeakOvers", f.overs);
            juce::Array<juce::var> at;
            for (const auto s : f.overSeconds)
                at.add (s);
            o->setProperty ("oversAtSeconds", at);
        }
        return juce::var (o);
    };

    auto* settings = new juce::DynamicObject();
    settings->setProperty ("targetLufs", r.targetLufs);
    // The tone is lowercased here but printed as given in the text and caption.
    settings->setProperty ("tone", r.tone.toLowerCase());
    settings->setProperty ("intensity", r.intensity);
    settings->setProperty ("ceilingDbtp", r.ceilingDb);
    settings->setProperty ("limiter", r.limiterMode);
    settings->setProperty ("blockSize", r.blockSize);

    auto* learn = new juce::DynamicObject();
    learn->setProperty ("newLearn", r.newLearn);
    // An empty state path becomes null rather than an empty string.
    learn->setProperty ("stateIn", r.stateIn.isEmpty() ? juce::var() : juce::var (r.stateIn));
    learn->setProperty ("gainDb", r.gainDb);
    learn->setProperty ("tiltDb", r.tiltDb);
    // The learn window's fields exist only when a new learn ran.
    if (r.newLearn)
    {
        learn->setProperty ("windowStartSeconds", r.learnStartSeconds);
        learn->setProperty ("windowSeconds", r.learnSeconds);
        learn->setProperty ("windowLufs", orNull (r.learnWindowLufs));
    }

    auto* master = new juce::DynamicObject();
    // The pass figures are written only when passes exist; presets and plot are added to master
    // after this block either way.
    if (! r.passes.empty())
    {
        const auto& f = r.final();
        master->setProperty ("targetLufs", r.targetLufs);
        master->setProperty ("reached", r.reached);
        master->setProperty ("differenceLu", orNull (r.out.integratedLufs - r.targetLufs));
        master->setProperty ("passes", static_cast<int> (r.passes.size()));
        master->setProperty ("stopReason", r.stopReason);
        master->setProperty ("stopExplanation", r.stopExplanation);
        master->setProperty ("learnedGainDb", r.gainDb);
        master->setProperty ("finalGainDb", f.gainDb);
        master->setProperty ("askedCeilingDbtp", r.ceilingDb);
        master->setProperty ("finalCeilingDbtp", f.ceilingDb);
        // Clamped counts are stored as 64-bit integer vars.
        master->setProperty ("clampedSamples", static_cast<juce::int64> (f.clampedSamples));
        master->setProperty ("clampedPercent", 100.0 * r.clampedShare());
        master->setProperty ("clampGuardPercent", 100.0 * r.clampGuardShare);
        master->setProperty ("limiterLargestReductionDb", f.activity.limiterLargestDb);
        // Key names are built from the depths: a depth of 6 dB gives "limiterPercentBeyond6Db".
        for (size_t k = 0; k < zor::ChainActivity::depthsDb.size(); ++k)
            master->setProperty ("limiterPercentBeyond" + juce::String (zor::ChainActivity::depthsDb[k], 0) + "Db",
                                 100.0 * f.activity.limiterShareBeyond (k));
        // null when no guard share applied, rather than 0.
        master->setProperty ("limiterGuardPercent",
                             r.limiterGuardShare > 0.0 ? juce::var (100.0 * r.limiterGuardShare) : juce::var());
        master->setProperty ("compressorAverageReductionDb", f.activity.compressorAverageDb());
        master->setProperty ("estimatedPasses", static_cast<int> (r.estimates.size()));
        juce::Array<juce::var> passes;
        // Each pass has the same fixed set of keys, with the shares for depth indices 0 and 1
        // under literal key names.
        for (const auto& p : r.passes)
        {
            auto* pass = new juce::DynamicObject();
            pass->setProperty ("gainDb", p.gainDb);
            pass->setProperty ("ceilingDbtp", p.ceilingDb);
            pass->setProperty ("integratedLufs", orNull (p.out.integratedLufs));
            pass->setProperty ("truePeakDbtp", orNull (p.out.truePeakDbtp));
            pass->setProperty ("clampedSamples", static_cast<juce::int64> (p.clampedSamples));
            pass->setProperty ("limiterLargestReductionDb", p.activity.limiterLargestDb);
            pass->setProperty ("limiterPercentBeyond1Db", 100.0 * p.activity.limiterShareBeyond (0));
            pass->setProperty ("limiterPercentBeyond3Db", 100.0 * p.activity.limiterShareBeyond (1));
            pass->setProperty ("compressorAverageReductionDb", p.activity.compressorAverageDb());
            passes.add (juce::var (pass));
        }
        master->setProperty ("passList", passes);
        juce::Array<juce::var> estimates;
        // Estimates carry a smaller set of keys than passes: no clamped count, largest reduction
        // or compressor figure.
        for (const auto& p : r.estimates)
        {
            auto* estimate = new juce::DynamicObject();
            estimate->setProperty ("gainDb", p.gainDb);
            estimate->setProperty ("ceilingDbtp", p.ceilingDb);
            estimate->setProperty ("integratedLufs", orNull (p.out.integratedLufs));
            estimate->setProperty ("truePeakDbtp", orNull (p.out.truePeakDbtp));
            estimate->setProperty ("limiterPercentBeyond1Db", 100.0 * p.activity.limiterShareBeyond (0));
            estimates.add (juce::var (estimate));
        }
        master->setProperty ("estimateList", estimates);
        // One-based, like the caption's "pass N of M".
        master->setProperty ("chosenPass", static_cast<int> (r.chosenPass) + 1);
    }
    juce::Array<juce::var> presets;
    for (const auto& preset : r.presets)
        presets.add (preset);
    // Always present, as an empty array when there are no presets.
    master->setProperty ("presets", presets);
    if (r.plot.isNotEmpty())
        master->setProperty ("plot", r.plot);

    auto* speed = new juce::DynamicObject();
    speed->setProperty ("realTimeFactor", r.realTimeFactor());
    speed->setProperty ("elapsedSeconds", r.elapsedSeconds);

    auto* root = new juce::DynamicObject();
    root->setProperty ("input", r.input);
    root->setProperty ("output", r.output);
    root->setProperty ("sampleRate", r.sampleRate);
    root->setProperty ("channels", r.channels);
    root->setProperty ("frames", static_cast<juce::int64> (r.frames));
    root->setProperty ("inputFormat", r.inputFormat);
    root->setProperty ("outputFormat", r.outputFormat);
    root->setProperty ("settings", juce::var (settings));
    root->setProperty ("learn", juce::var (learn));
    root->setProperty ("inputLoudness", figures (r.in, false));
    root->setProperty ("outputLoudness", figures (r.out, true));
    root->setProperty ("truePeakOversampling", r.out.truePeakOversampling);
    root->setProperty ("master", juce::var (master));
    root->setProperty ("speed", juce::var (speed));
    if (r.reference)
        root->setProperty ("reference", referenceJson (r, *r.reference));
    // The warnings StringArray becomes a JSON array of strings.
    root->setProperty ("warnings", r.warnings);
    return juce::var (root);
}

// The result ends in exactly one "\n", so files written from it end cleanly.
juce::String jsonText (const juce::var& json)
{
    // JUCE ends its lines in CRLF.
    return juce::JSON::toString (json).replace ("\r\n", "\n") + "\n";
}
} // namespace zor::host
