#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

// How a catalogue went: the result files a batch of renders left in a folder,
// one for each entry of its list, counted and summed up for a person and as JSON.
namespace zor::host
{
// A true peak counts as over its ceiling beyond this, so that the encoder's
// rounding of a file mastered right onto it does not.
inline constexpr double overCeilingDb = 0.05;

// A result file as found: its full path, and what it holds (void when it is not JSON).
struct ResultFile
{
    juce::String path;
    juce::var content;
};

// The *.json files under `folder`, at any depth, in the order of their paths.
std::vector<ResultFile> readResultFiles (const juce::File& folder);

// One of OUT's figures over the renders that have it.
struct FigureSpread
{
    int count = 0; // OUTs with the figure
    int silent = 0; // OUTs without it: silence has neither loudness nor peak
    double min = 0.0, median = 0.0, max = 0.0; // over `count`; 0 when it is 0
};

struct FailedEntry
{
    juce::String input, output, error;
};

// The entries that failed for the same reason.
struct FailureGroup
{
    juce::String message; // the error without IN's path in front, or with OUT's as "OUT"
    juce::StringArray inputs; // IN's full paths
};

struct ResultsSummary
{
    juce::String folder; // its full path; empty for results not read from a folder
    int entries = 0; // result files, readable or not
    int rendered = 0, reached = 0;
    std::vector<std::pair<juce::String, int>> shortByReason; // the rendered that stopped short, most first
    std::vector<FailedEntry> failed;
    std::vector<FailureGroup> failedByMessage; // largest first
    int skipped = 0, skippedWithFigures = 0;
    // Over the rendered OUTs and the figures skipped ones kept from their earlier render.
    FigureSpread integratedLufs, truePeakDbtp;
    int overCeiling = 0; // of those, OUTs whose true peak is over their own ceiling
    juce::StringArray unreadable; // result files that are not JSON or not a result

    // Every file read, and every entry rendered or skipped.
    bool clean() const noexcept { return failed.empty() && unreadable.isEmpty(); }
};

ResultsSummary summarise (const std::vector<ResultFile>& files);
ResultsSummary summariseFolder (const juce::File& folder);

juce::String summaryText (const ResultsSummary& summary);
juce::var summaryJson (const ResultsSummary& summary);
} // namespace zor::host
