#pragma once

#include <array>

// What the product promises its users, in one place: the processor, the
// parameter layout, the editor, the command-line host and the tests all read
// these, so that a new target or a new limit is one edit here. Free of JUCE,
// so that anything may include it.
namespace zor::product
{
// A loudness target: its integrated loudness and the word that names it. The
// parameter shows "-14 Streaming"; the command line takes -14 or "streaming".
struct LoudnessTarget
{
    float lufs;
    const char* name;
};

// The "target" parameter's choices, in the order hosts save as indices: only
// ever append.
inline constexpr std::array<LoudnessTarget, 4> targets {
    { { -14.0f, "Streaming" }, { -12.0f, "Balanced" }, { -9.0f, "Loud" }, { -7.0f, "Club" } }
};
inline constexpr int defaultTarget = 0;

// A tone: the tilt it adds, in dB, to the measured band balance.
struct Tone
{
    float offsetDb;
    const char* name;
};

// The "tone" parameter's choices, in the order hosts save as indices.
inline constexpr std::array<Tone, 3> tones { { { -3.0f, "Warm" }, { 0.0f, "Neutral" }, { 3.0f, "Bright" } } };
inline constexpr int defaultTone = 1;

// The "limiter" parameter's choices, in the order hosts save as indices: the
// classic limiter, which holds samples under the ceiling and estimates what lies
// between them, and the one that holds the true peak. The command line names
// them by `word`.
struct LimiterMode
{
    const char* name;
    const char* word;
};
inline constexpr std::array<LimiterMode, 2> limiterModes { { { "Classic", "classic" }, { "True peak", "true-peak" } } };
inline constexpr int classicLimiter = 0;
inline constexpr int truePeakLimiter = 1;

// A learn listens to this much of the programme.
inline constexpr double learnSeconds = 1.5;

// What a learn may settle on, either way: make-up gain and spectral tilt, in dB.
inline constexpr float maxLearnedGainDb = 18.0f;
inline constexpr float maxLearnedTiltDb = 8.0f;

// A new make-up gain is reached along a linear ramp this long.
inline constexpr double gainRampSeconds = 0.05;

// The "intensity" parameter, in percent, and the "ceiling" parameter, in dBTP.
struct Range
{
    float min, max, step, byDefault;
};
inline constexpr Range intensityPercent { 0.0f, 100.0f, 0.1f, 100.0f };
inline constexpr Range ceilingDbtp { -3.0f, 0.0f, 0.1f, -1.0f };

// Index i of a choice list, or the default one where a stored value is out of range.
template <typename Choice, std::size_t n>
constexpr const Choice& choice (const std::array<Choice, n>& list, int index, int byDefault) noexcept
{
    return list[static_cast<std::size_t> (index >= 0 && index < static_cast<int> (n) ? index : byDefault)];
}
} // namespace zor::product
