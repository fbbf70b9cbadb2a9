#pragma once

#include <juce_core/juce_core.h>

#include <mutex>
#include <vector>

// One status line on stderr with a bar, percent and time left per file being
// worked on; silent when stderr is not a terminal. Thread-safe.
namespace zor::host::cli
{
class ProgressDisplay
{
public:
    explicit ProgressDisplay (bool wanted);
    ~ProgressDisplay();

    int start (const juce::String& name);
    void update (int id, double fraction);
    void finish (int id);

    // Prints text (ending in a newline) to stderr without tearing the status line.
    void print (const juce::String& text);

    bool isActive() const noexcept { return active; }

    // The errno of the first print that did not reach stderr, or 0.
    int printError();

private:
    struct Entry
    {
        int id;
        juce::String name;
        double fraction = 0.0;
        double startedMs = 0.0;
    };

    void redraw (bool force);
    void clearLine();

    const bool active;
    std::mutex lock;
    std::vector<Entry> entries;
    int nextId = 0;
    double lastDrawMs = 0.0;
    bool lineShown = false;
    int firstPrintError = 0;
};
} // namespace zor::host::cli
