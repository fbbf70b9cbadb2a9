/*
 * Builds the JSON result that a batch keeps for each OUT, and reads such results back.
 * failedResult and skippedResult both start from the same object holding the input and output
 * paths. earlierRendering returns a rendered result: either the file's own content, or the one
 * that a skipped result carries as "earlier". So a skip made from another skip still points at the
 * render that made OUT. writeResult first makes the parent folders with makeFolders, then writes
 * the JSON text through PendingOutput and commits it.
 */
#include "batch/ResultFile.h"

#include "audiofile/AudioFiles.h"
#include "report/RenderReport.h"

namespace zor::host
{
namespace
{
// A results file is a few kB; one far larger is no results file.
constexpr int64_t maxResultBytes = int64_t { 16 } << 20;

// Every result starts from these two full paths. The new DynamicObject is handed to the returned
// var, which holds it by reference count.
juce::var object (const juce::File& in, const juce::File& out)
{
    auto* entry = new juce::DynamicObject();
    entry->setProperty ("input", in.getFullPathName());
    entry->setProperty ("output", out.getFullPathName());
    return juce::var (entry);
}

// Only a result with a master section and neither an error nor a skipped mark counts as a render
// worth carrying forward as "earlier".
bool isRendered (const juce::var& result)
{
    return result.isObject() && ! result.hasProperty ("error") && ! result.hasProperty ("skipped")
        && result.hasProperty ("master");
}
} // namespace

juce::File resultFileFor (const juce::File& resultsDir, const juce::File& outDir, const juce::File& out)
{
    return resultsDir.getChildFile (out.getRelativePathFrom (outDir) + ".json");
}

juce::var failedResult (const juce::File& in, const juce::File& out, int exitCode, const juce::String& error)
{
    auto result = object (in, out);
    result.getDynamicObject()->setProperty ("exitCode", exitCode);
    result.getDynamicObject()->setProperty ("error", error);
    return result;
}

juce::var skippedResult (const juce::File& in, const juce::File& out, const juce::var& earlier)
{
    auto result = object (in, out);
    result.getDynamicObject()->setProperty ("skipped", true);
    if (! earlier.isVoid())
        result.getDynamicObject()->setProperty ("earlier", earlier);
    return result;
}

juce::var earlierRendering (const juce::File& resultFile)
{
    // A file that fails checkInputPath, or one over 16 MiB, gives void without being parsed.
    if (checkInputPath (resultFile).failed() || resultFile.getSize() > maxResultBytes)
        return {};
    const auto held = juce::JSON::parse (resultFile.loadFileAsString());
    if (isRendered (held))
        return held;
    // The earlier render of a skipped result counts only when it is itself rendered. A skip that
    // has no earlier, or a broken one, gives void.
    if (held.isObject() && held["skipped"] == juce::var (true) && isRendered (held["earlier"]))
        return held["earlier"];
    return {};
}

juce::Result makeFolders (const juce::File& folder)
{
    // JUCE gives up where a folder appeared between its look and its mkdir; the
    // next try finds it there.
    auto made = juce::Result::ok();
    // Any try that succeeds, or after which the folder exists, ends the loop with success. Only
    // sixteen failures in a row report the last error.
    for (int tries = 0; tries < 16; ++tries)
        if ((made = folder.createDirectory()).wasOk() || folder.isDirectory())
            return juce::Result::ok();
    return juce::Result::fail (folder.getFullPathName() + ": cannot create the folder (" + made.getErrorMessage()
                               + ")");
}

juce::Result writeResult (const juce::File& resultFile, const juce::var& result)
{
    if (auto made = makeFolders (resultFile.getParentDirectory()); made.failed())
        return made;
    const auto text = jsonText (result);
    PendingOutput pending (resultFile);
    if (auto r = pending.write (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8())); r.failed())
        return r;
    return pending.commit (true);
}
} // namespace zor::host
