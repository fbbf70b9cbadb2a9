/*
 * Builds the render command's option table and checks the finished options. Each entry pairs an
 * option name, a value placeholder and help text with an Apply lambda. The lambda parses the value
 * into a RenderOptions field, or fails with a message that lists the accepted values. The lookup
 * helpers and the help texts read the same product tables, so the help shows the values the
 * parsers accept. After every argument is applied, check refuses combinations that contradict one
 * another. renderOptions builds the table on first use and hands out that one instance from then
 * on.
 */
#include "cli/RenderOptions.h"

#include "audiofile/AudioFiles.h"
#include "bundle/Vst3Preset.h"

#include "Product.h"

#include <cmath>

namespace zor::host::cli
{
namespace
{
// Matched ignoring case: stripped from the end of --preset-name, and required at the end of
// --preset-out.
const juce::String presetExtension = ".vstpreset";

using Table = OptionTable<RenderOptions>;
using Apply = std::function<juce::Result (RenderOptions&, const juce::String&)>;

// Parses a number for every numeric option, or returns nothing when the text is not a finite
// number.
std::optional<double> number (const juce::String& text)
{
    const auto trimmed = text.trim();
    // Trimmed text made of anything but signs, digits, points and exponent letters is refused
    // here, so words never reach getDoubleValue. Only the characters are checked here; their order
    // is left to getDoubleValue.
    if (trimmed.isEmpty() || ! trimmed.containsOnly ("+-.0123456789eE"))
        return std::nullopt;
    const auto value = trimmed.getDoubleValue();
    // An infinite or NaN result is refused, so a caller's range test never sees one.
    return std::isfinite (value) ? std::optional<double> (value) : std::nullopt;
}

// "a, b or c".
juce::String listed (juce::StringArray items)
{
    // Splits off the last item and joins the rest with commas: {"wav","flac","aiff","ogg"} gives
    // "wav, flac, aiff or ogg". A single item comes back alone, without "or".
    const auto last = items[items.size() - 1];
    items.remove (items.size() - 1);
    return items.isEmpty() ? last : items.joinIntoString (", ") + " or " + last;
}

// Each target's loudness as text, in table order. --target's help and its error both list these
// before the names.
juce::StringArray targetValues()
{
    juce::StringArray values;
    for (const auto& target : product::targets)
        values.add (juce::String (target.lufs));
    return values;
}

// Lower-cased names in table order, for help and error texts only; the lookups themselves ignore
// case.
template <typename Choice, std::size_t n>
juce::StringArray namesOf (const std::array<Choice, n>& choices)
{
    juce::StringArray names;
    for (const auto& choice : choices)
        names.add (juce::String (choice.name).toLowerCase());
    return names;
}

// A target by its loudness or its name.
std::optional<int> targetIndex (const juce::String& text)
{
    // Returns the first target whose name matches ignoring case, or whose loudness equals the
    // parsed number to within 1e-9. For a target at -14, both "-14" and "-14.0" match it. The text
    // is parsed again on each row.
    for (int i = 0; i < static_cast<int> (product::targets.size()); ++i)
    {
        const auto& target = product::targets[static_cast<size_t> (i)];
        if (text.equalsIgnoreCase (target.name)
            || (number (text) && std::abs (*number (text) - static_cast<double> (target.lufs)) < 1e-9))
            return i;
    }
    return std::nullopt;
}

// First limiter mode whose word equals the text ignoring case. Unlike the target lookup, numbers
// are not accepted.
std::optional<int> limiterIndex (const juce::String& text)
{
    for (int i = 0; i < static_cast<int> (product::limiterModes.size()); ++i)
        if (text.equalsIgnoreCase (product::limiterModes[static_cast<size_t> (i)].word))
            return i;
    return std::nullopt;
}

juce::StringArray limiterWords()
{
    juce::StringArray words;
    for (const auto& mode : product::limiterModes)
        words.add (mode.word);
    return words;
}

// First tone whose name equals the text ignoring case.
std::optional<int> toneIndex (const juce::String& text)
{
    for (int i = 0; i < static_cast<int> (product::tones.size()); ++i)
        if (text.equalsIgnoreCase (product::tones[static_cast<size_t> (i)].name))
            return i;
    return std::nullopt;
}

// The "min..max" shape of the help text. numberFrom enforces the same bounds, inclusive at both
// ends.
juce::String rangeText (const product::Range& range)
{
    return juce::String (range.min) + ".." + juce::String (range.max);
}

// A number from lo to hi, handed on to `set`.
Apply numberFrom (const char* name, double lo, double hi, std::function<void (RenderOptions&, double)> set)
{
    // The name, the bounds and the setter are captured by value, so the returned Apply works after
    // this call returns. With lo 0 and hi 100, "100" reaches set, while "100.5" and "abc" both
    // fail with a message that quotes the raw value.
    return [name, lo, hi, set] (RenderOptions& o, const juce::String& value)
    {
        const auto v = number (value);
        if (! v || *v < lo || *v > hi)
            return juce::Result::fail (juce::String (name) + " takes a number from " + juce::String (lo) + " to "
                                       + juce::String (hi) + ", not '" + value + "'");
        set (o, *v);
        return juce::Result::ok();
    };
}

// Stores the value unchecked. Every later use of the same option overwrites the earlier value.
Apply text (juce::String RenderOptions::*field)
{
    return [field] (RenderOptions& o, const juce::String& value)
    {
        o.*field = value;
        return juce::Result::ok();
    };
}

// The value is ignored and the field is only ever set to true; nothing here clears it again.
Apply flag (bool RenderOptions::*field)
{
    return [field] (RenderOptions& o, const juce::String&)
    {
        o.*field = true;
        return juce::Result::ok();
    };
}

Apply target()
{
    return [] (RenderOptions& o, const juce::String& value)
    {
        // The assignment is also the test. A failed lookup writes nullopt, which clears any index
        // an earlier --target set, and the error then lists the loudness values followed by the
        // names.
        if (! (o.settings.targetIndex = targetIndex (value)))
        {
            auto accepted = targetValues();
            accepted.addArray (namesOf (product::targets));
            return juce::Result::fail ("--target takes " + listed (accepted) + ", not '" + value + "'");
        }
        return juce::Result::ok();
    };
}

Apply tone()
{
    return [] (RenderOptions& o, const juce::String& value)
    {
        // The same assignment-as-test as --target: an unknown name leaves toneIndex empty. Check
        // reads that emptiness to decide whether --tone was given.
        if (! (o.settings.toneIndex = toneIndex (value)))
            return juce::Result::fail ("--tone takes " + listed (namesOf (product::tones)) + ", not '" + value + "'");
        return juce::Result::ok();
    };
}

Apply limiter()
{
    return [] (RenderOptions& o, const juce::String& value)
    {
        // An unknown word leaves limiterIndex empty before the error is returned.
        if (! (o.settings.limiterIndex = limiterIndex (value)))
            return juce::Result::fail ("--limiter takes " + listed (limiterWords()) + ", not '" + value + "'");
        return juce::Result::ok();
    };
}

// A name, not a path: it must stay inside the preset folder. A name given with
// its extension gets it once.
Apply presetName()
{
    return [] (RenderOptions& o, const juce::String& given)
    {
        // Only one trailing extension is dropped, so "Warm.vstpreset" and "Warm.VSTPRESET" both
        // store "Warm", and "a.vstpreset.vstpreset" stores "a.vstpreset".
        const auto value =
            given.endsWithIgnoreCase (presetExtension) ? given.dropLastCharacters (presetExtension.length()) : given;
        // The name is refused if it is blank, contains either kind of slash, starts with a dot
        // (this covers "." and ".."), or holds a tab or line break. The error quotes the name with
        // the extension already removed.
        if (value.trim().isEmpty() || value.containsAnyOf ("/\\") || value.startsWithChar ('.')
            || value.containsAnyOf ("\n\r\t"))
            return juce::Result::fail ("--preset-name takes a plain name without '/' or a leading '.', not '" + value
                                       + "'");
        o.presetName = value;
        return juce::Result::ok();
    };
}

const juce::StringArray formatWords { "wav", "flac", "aiff", "ogg" };

Apply format()
{
    return [] (RenderOptions& o, const juce::String& value)
    {
        // Matched ignoring case, then stored lower-cased, so "FLAC" is kept as "flac". Check and
        // extensionIsFormat then use that lower-cased word.
        if (! formatWords.contains (value, true))
            return juce::Result::fail ("--format takes " + listed (formatWords) + ", not '" + value + "'");
        o.format = value.toLowerCase();
        return juce::Result::ok();
    };
}

Apply shard()
{
    return [] (RenderOptions& o, const juce::String& value)
    {
        // Any text that Shard::parse refuses gets the K/N message. A parsed shard replaces the one
        // the options started with.
        const auto parsed = Shard::parse (value);
        if (! parsed)
            return juce::Result::fail ("--shard takes K/N, whole numbers with 0 <= K < N (K counts from 0, as a Slurm "
                                       "array task does), not '"
                                       + value + "'");
        o.shard = *parsed;
        return juce::Result::ok();
    };
}

Apply jobs()
{
    return [] (RenderOptions& o, const juce::String& value)
    {
        const auto v = number (value);
        // The floor test refuses fractions: "2" and "2.0" both give 2, while "2.5" and "0" fail.
        if (! v || *v < 1.0 || *v > 64.0 || *v != std::floor (*v))
            return juce::Result::fail ("--jobs takes a whole number from 1 to 64, not '" + value + "'");
        o.jobs = static_cast<int> (*v);
        return juce::Result::ok();
    };
}

Apply learnAt()
{
    return [] (RenderOptions& o, const juce::String& value)
    {
        const auto v = number (value);
        // There is no upper bound here. The field is optional, so when --learn-at is not given it
        // stays empty.
        if (! v || *v < 0.0)
            return juce::Result::fail ("--learn-at takes seconds from 0 on, not '" + value + "'");
        o.learnAt = *v;
        return juce::Result::ok();
    };
}

Apply blockSize()
{
    return [] (RenderOptions& o, const juce::String& value)
    {
        const auto v = number (value);
        // A whole number only: "512.0" gives 512, while "512.5" and "70000" fail.
        if (! v || *v < 1.0 || *v > 65536.0 || *v != std::floor (*v))
            return juce::Result::fail ("--block takes a whole number from 1 to 65536, not '" + value + "'");
        o.settings.blockSize = static_cast<int> (*v);
        return juce::Result::ok();
    };
}

// Runs after every argument is applied. It returns the first rule that is broken, so the order of
// these tests decides which message a user with several mistakes sees.
juce::Result check (const RenderOptions& o)
{
    if (o.list.isNotEmpty() && o.outDir.isEmpty())
        return juce::Result::fail ("--list needs --out-dir DIR, which its OUTs are written into");
    if (o.list.isNotEmpty() && ! o.positional.isEmpty())
        return juce::Result::fail ("give IN files or --list, not both");
    if (o.results.isNotEmpty() && o.outDir.isEmpty())
        return juce::Result::fail ("--results keeps one file per OUT under --out-dir; it needs --out-dir DIR");
    // Only a shard that reports isWhole may appear without --out-dir.
    if (! o.shard.isWhole() && o.outDir.isEmpty())
        return juce::Result::fail ("--shard splits a batch; it needs --out-dir DIR");
    if (o.skipExisting && o.force)
        return juce::Result::fail ("--skip-existing leaves an existing OUT alone and --force overwrites it; give one "
                                   "of them");
    // Without --out-dir, exactly IN and OUT are required. This is what makes positional[1] safe to
    // read in the --format test further down.
    if (o.outDir.isEmpty() && o.positional.size() != 2)
        return juce::Result::fail ("give IN and OUT, or --out-dir DIR and one or more IN");
    // With --out-dir, the INs may come from positionals or from --list. The earlier rule already
    // refuses both together.
    if (o.outDir.isNotEmpty() && o.positional.isEmpty() && o.list.isEmpty())
        return juce::Result::fail ("--out-dir needs at least one IN");
    if (o.outDir.isNotEmpty() && o.stateOut.isNotEmpty())
        return juce::Result::fail ("--state-out saves one file's state; it cannot be used with --out-dir");
    if (o.outDir.isNotEmpty() && o.plot.isNotEmpty())
        return juce::Result::fail ("--plot draws one file's master; it cannot be used with --out-dir");
    if (o.plot.isNotEmpty() && ! o.plot.endsWithIgnoreCase (".png"))
        return juce::Result::fail ("--plot writes a PNG picture; give a file name ending in .png, not '" + o.plot
                                   + "'");
    if (o.presetOut.isNotEmpty() && ! o.presetOut.endsWithIgnoreCase (presetExtension))
        return juce::Result::fail ("--preset-out writes a VST3 preset; give a file name ending in .vstpreset, not '"
                                   + o.presetOut + "'");
    // Only reached with exactly two positionals, so positional[1] is OUT. "--format aiff" with OUT
    // "x.aif" passes when the registry maps both extensions to one format.
    if (o.outDir.isEmpty() && o.format.isNotEmpty() && ! extensionIsFormat (o.positional[1], o.format))
        return juce::Result::fail ("--format " + o.format + " disagrees with OUT's name '" + o.positional[1]
                                   + "'; name OUT ." + o.format + " or leave --format out");
    // toneIndex is set only by a successful --tone, so its presence here means --tone was given.
    if (o.reference.isNotEmpty() && o.settings.toneIndex)
        return juce::Result::fail ("--tone and --reference both set the tonal balance; give one of them");
    if (o.outDir.isNotEmpty() && (o.presetOut.isNotEmpty() || o.presetName.isNotEmpty()))
        return juce::Result::fail (
            "a preset holds one file's state; --preset-out and --preset-name cannot be used with --out-dir");
    return juce::Result::ok();
}

Table makeTable()
{
    const auto& intensity = product::intensityPercent;
    const auto& ceiling = product::ceilingDbtp;
    // Used only to show the user preset folder as a path under ~ in --preset-name's help.
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto learn = juce::String (product::learnSeconds) + " s";

    Table t;
    t.grammar.valueAfterEquals = true;
    t.grammar.help = Grammar::Help::switchLike;
    // Each entry is the option, its value placeholder (empty for the flags), its help text and its
    // Apply. Default values in the help come from the product tables and the defaults, so they
    // follow those tables when they change.
    t.options = {
        { "--target", "T",
          targetValues().joinIntoString (", ") + " or " + namesOf (product::targets).joinIntoString (", ")
              + " (default " + juce::String (product::targets[product::defaultTarget].lufs) + ")",
          target() },
        { "--tone", "T",
          namesOf (product::tones).joinIntoString (", ") + " (default " + namesOf (product::tones)[product::defaultTone]
              + ")",
          tone() },
        { "--intensity", "N", rangeText (intensity) + " (default " + juce::String (intensity.byDefault) + ")",
          numberFrom ("--intensity", intensity.min, intensity.max,
                      [] (RenderOptions& o, double v) { o.settings.intensity = static_cast<float> (v); }) },
        { "--ceiling", "DB", rangeText (ceiling) + " dBTP (default " + juce::String (ceiling.byDefault) + ")",
          numberFrom ("--ceiling", ceiling.min, ceiling.max,
                      [] (RenderOptions& o, double v) { o.settings.ceilingDb = static_cast<float> (v); }) },
        { "--limiter", "M",
          limiterWords().joinIntoString (" or ") + ": the classic limiter holds OUT's samples under the ceiling, the "
              + "true-peak one the waveform between them too (default: "
              + product::limiterModes[product::truePeakLimiter].word
              + " for the passes toward the target; with --single-learn or a --state-in used as it is, the state's "
                "own, "
              + "which a new learn leaves at " + product::limiterModes[product::classicLimiter].word + ")",
          limiter() },
        { "--learn-at", "S",
          "start of the learn window in seconds (default: the start of the loudest " + learn
              + ", by the ungated loudness over " + learn + " in 0.1 s steps)",
          learnAt() },
        { "--state-in", "FILE",
          "start from a state the plug-in saved; without --learn or --learn-at its learned gain and tilt, and the "
          "target and tone they were learned for, are used as they are",
          text (&RenderOptions::stateIn) },
        { "--reference", "REF",
          "master toward a reference track: the learn aims at REF's integrated loudness (unless --target is given; "
          "the state saves the nearest target choice, the learned gain carries REF's loudness) and sets the tilt so "
          "that OUT's balance between the bands under 300 Hz and over 3 kHz matches REF's (REF over its whole "
          "length, IN and OUT over the learn window); learns anew even with --state-in",
          text (&RenderOptions::reference) },
        { "--learn", {}, "learn anew even with --state-in", flag (&RenderOptions::forceLearn) },
        { "--state-out", "FILE", "save the state the render ran with (one IN only)", text (&RenderOptions::stateOut) },
        { "--preset-out", "FILE.vstpreset", "save that state as a VST3 preset file (one IN only)",
          text (&RenderOptions::presetOut) },
        { "--preset-name", "N",
          "also save it as N.vstpreset where VST3 hosts find the user's presets (~/"
              + userPresetFolder().getRelativePathFrom (home) + "/)",
          presetName() },
        { "--single-learn",
          {},
          "one learn, one render: keep the learned gain as it is instead of rendering again until OUT's integrated "
          "loudness is on target",
          flag (&RenderOptions::singleLearn) },
        { "--full-passes",
          {},
          "search the gain with renders of the whole file alone, as many as it takes, instead of on an estimate from "
          "segments of it first, checked by one whole render",
          flag (&RenderOptions::fullPasses) },
        { "--memory", "MB",
          "decoded audio of a lossy IN (Ogg Vorbis) kept between passes instead of decoded again, in MB (default "
              + juce::String (defaultMemoryMb) + "); lossless files are read again",
          numberFrom ("--memory", 0.0, 1.0e6,
                      [] (RenderOptions& o, double v) { o.memoryBytes = static_cast<int64_t> (v * 1048576.0); }) },
        { "--clamp-guard", "P",
          "the share of OUT's samples, in percent, that the limiter's final clamp may touch before the gain stops "
          "rising (default "
              + juce::String (100.0 * defaultClampGuardShare) + ")",
          numberFrom ("--clamp-guard", 0.0, 100.0,
                      [] (RenderOptions& o, double v) { o.clampGuardShare = v / 100.0; }) },
        { "--limiter-guard", "P",
          "with the true-peak limiter: the share of OUT's time, in percent, that the limiter may reduce the gain by "
          "more "
          "than "
              + juce::String (zor::ChainActivity::depthsDb[limiterGuardDepth], 0)
              + " dB before the gain stops rising (default " + juce::String (100.0 * defaultLimiterGuardShare) + ")",
          numberFrom ("--limiter-guard", 0.0, 100.0,
                      [] (RenderOptions& o, double v) { o.limiterGuardShare = v / 100.0; }) },
        { "--plot", "FILE.png",
          "draw the master: IN's and OUT's loudness over time against the target, OUT's true peak against the "
          "ceiling with its overs and the limiter's gain reduction under it, both spectra, and the figures (one IN "
          "only)",
          text (&RenderOptions::plot) },
        { "--block", "N", "block size (default " + juce::String (RenderSettings().blockSize) + ")", blockSize() },
        { "--out-dir", "DIR", "write each IN to DIR under its own name; two files at a time unless --jobs says",
          text (&RenderOptions::outDir) },
        { "--format", "F",
          listed (formatWords) + ": with --out-dir, each OUT is named after its IN with this extension (default: "
              + "IN's own); with IN OUT, or a list's IN<TAB>OUT, OUT's extension must name it",
          format() },
        { "--list", "FILE",
          "with --out-dir, render the files FILE lists, one a line: IN, or IN<TAB>OUT with OUT relative to DIR "
          "(its folders made as needed); blank lines and lines starting with # are skipped; relative INs are from "
          "the working directory",
          text (&RenderOptions::list) },
        { "--shard", "K/N",
          "take only every N-th IN or list entry, from the K-th (counting from 0): one of N processes of a batch, "
          "such as a Slurm array task's SLURM_ARRAY_TASK_ID/SLURM_ARRAY_TASK_COUNT",
          shard() },
        { "--skip-existing",
          {},
          "leave an OUT that already exists as it is, and go on with the others",
          flag (&RenderOptions::skipExisting) },
        { "--results", "DIR",
          "with --out-dir, write what became of each file as JSON to DIR/<OUT's path in --out-dir>.json (rendered, "
          "failed, or skipped with the earlier result)",
          text (&RenderOptions::results) },
        { "--jobs", "N", "with --out-dir, how many files are rendered at a time, 1 to 64 (default 2)", jobs() },
        { "--json", {}, "the report as JSON on stdout (an array with --out-dir)", flag (&RenderOptions::json) },
        { "--force", {}, "overwrite OUT and the --state-out file", flag (&RenderOptions::force) },
        { "--quiet", {}, "no progress bar and no report; errors and warnings only", flag (&RenderOptions::quiet) },
    };
    // Each non-option argument is appended in order. Check reads entry 0 as IN and entry 1 as OUT
    // when --out-dir is not given.
    t.positional = [] (RenderOptions& o, const juce::String& file)
    {
        o.positional.add (file);
        return juce::Result::ok();
    };
    t.check = check;
    return t;
}
} // namespace

// .aif is AIFF too.
bool extensionIsFormat (const juce::String& out, const juce::String& word)
{
    // Compares format objects rather than strings, so a file type known by two extensions matches
    // either one. A null lookup for the asked word means false.
    auto* asked = zor::host::audioFormats().findFormatForFileExtension ("." + word);
    // Only the part after the last '/' is searched for a dot, so a dot in a folder name is never
    // taken for an extension. A path with no '/' is used whole.
    const auto name = out.fromLastOccurrenceOf ("/", false, false);
    // For "out/song.aif" this gives ".aif". A name without a dot gives an empty extension, which
    // is looked up like any other.
    const auto extension = name.containsChar ('.') ? name.fromLastOccurrenceOf (".", true, false) : juce::String();
    return asked != nullptr && asked == zor::host::audioFormats().findFormatForFileExtension (extension);
}

const OptionTable<RenderOptions>& renderOptions()
{
    // Built once, on the first call, under C++'s thread-safe static initialisation; every caller
    // shares this table.
    static const auto table = makeTable();
    return table;
}

juce::String renderDescription()
{
    return "Learns from IN as the plug-in does, renders the whole file and writes OUT in the format its extension "
           "names (.wav .aiff .flac .ogg), same rate and channels.";
}
} // namespace zor::host::cli
