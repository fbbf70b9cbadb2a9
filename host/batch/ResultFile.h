#pragma once

#include <juce_core/juce_core.h>

// What became of each entry of a batch, one JSON file per OUT in a results
// folder, so that the processes of a batch never write the same file and a later
// run can read what an earlier one did.
namespace zor::host
{
// DIR/<OUT's path inside outDir>.json.
juce::File resultFileFor (const juce::File& resultsDir, const juce::File& outDir, const juce::File& out);

// A render that failed, with the one-line message it printed.
juce::var failedResult (const juce::File& in, const juce::File& out, int exitCode, const juce::String& error);

// OUT was already there and left as it is; `earlier` (void where nothing is
// known) is the rendered result that made it.
juce::var skippedResult (const juce::File& in, const juce::File& out, const juce::var& earlier);

// The rendered result a results file holds, or the earlier one a skipped result
// carries; void where it holds neither, is missing or is not readable.
juce::var earlierRendering (const juce::File& resultFile);

// The folder with its parents. The processes of a batch make the same folders at
// once: one that another made meanwhile is no failure.
juce::Result makeFolders (const juce::File& folder);

// Written under a hidden name and renamed onto the file, its folders made first.
juce::Result writeResult (const juce::File& resultFile, const juce::var& result);
} // namespace zor::host
