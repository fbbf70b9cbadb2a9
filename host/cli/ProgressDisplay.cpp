/*
 * Draws one status line on stderr covering every entry in progress. start, update, finish, print
 * and printError take the mutex (update only when active), and redraw and clearLine expect it to
 * be held already. Whether anything is drawn is fixed at construction: only when it is wanted and
 * stderr is a terminal. start, finish and print redraw at once, while update redraws at most every
 * 100 ms; print clears the bar, writes its text and then redraws the bar below it.
 */
#include "cli/ProgressDisplay.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <sys/ioctl.h>
#include <unistd.h>

namespace zor::host::cli
{
namespace
{
constexpr int barWidth = 20;
constexpr double redrawIntervalMs = 100.0;

int terminalWidth()
{
    winsize size {};
    // Falls back to 80 columns when the window size cannot be read.
    if (::ioctl (STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

juce::String timeLeft (double elapsedMs, double fraction)
{
    // No estimate is given below 2% done.
    if (fraction < 0.02)
        return "--:-- left";
    // With 30000 ms elapsed at fraction 0.25, 30000 × 0.75 / 0.25 / 1000 = 90 seconds, shown as
    // "1:30 left".
    const auto left = static_cast<int> (elapsedMs * (1.0 - fraction) / fraction / 1000.0 + 0.5);
    return juce::String (left / 60) + ":" + juce::String (left % 60).paddedLeft ('0', 2) + " left";
}

// The errno of a failed write, or 0.
int writeErr (const juce::String& text)
{
    if (std::fputs (text.toRawUTF8(), stderr) < 0 || std::fflush (stderr) != 0)
        return errno != 0 ? errno : EIO;
    return 0;
}
} // namespace

ProgressDisplay::ProgressDisplay (bool wanted)
    : active (wanted && ::isatty (STDERR_FILENO) == 1)
{
}

ProgressDisplay::~ProgressDisplay()
{
    const std::lock_guard<std::mutex> guard (lock);
    clearLine();
}

int ProgressDisplay::start (const juce::String& name)
{
    const std::lock_guard<std::mutex> guard (lock);
    // Ids start at 0 and are never reused, since nextId only grows.
    entries.push_back ({ nextId, name, 0.0, juce::Time::getMillisecondCounterHiRes() });
    redraw (true);
    return nextId++;
}

void ProgressDisplay::update (int id, double fraction)
{
    if (! active)
        return;
    const std::lock_guard<std::mutex> guard (lock);
    for (auto& e : entries)
        if (e.id == id)
            e.fraction = juce::jlimit (0.0, 1.0, fraction);
    redraw (false);
}

void ProgressDisplay::finish (int id)
{
    const std::lock_guard<std::mutex> guard (lock);
    entries.erase (std::remove_if (entries.begin(), entries.end(), [id] (const Entry& e) { return e.id == id; }),
                   entries.end());
    redraw (true);
}

void ProgressDisplay::print (const juce::String& text)
{
    const std::lock_guard<std::mutex> guard (lock);
    clearLine();
    // Only the first failed print is kept for printError; failed writes from redraw and clearLine
    // are not recorded.
    if (const auto error = writeErr (text); error != 0 && firstPrintError == 0)
        firstPrintError = error;
    redraw (true);
}

int ProgressDisplay::printError()
{
    const std::lock_guard<std::mutex> guard (lock);
    return firstPrintError;
}

void ProgressDisplay::clearLine()
{
    if (active && lineShown)
        writeErr ("\r\033[K");
    lineShown = false;
}

void ProgressDisplay::redraw (bool force)
{
    if (! active)
        return;
    const auto now = juce::Time::getMillisecondCounterHiRes();
    // Unforced redraws within 100 ms of the last drawing are dropped.
    if (! force && now - lastDrawMs < redrawIntervalMs)
        return;
    lastDrawMs = now;

    juce::StringArray parts;
    for (const auto& e : entries)
    {
        // Fraction 0.53 gives 10.6 + 0.5, so 11 '#' and 9 '.', while the percent is truncated to
        // 53.
        const auto filled = static_cast<int> (e.fraction * barWidth + 0.5);
        parts.add (e.name.substring (0, 28) + " [" + juce::String::repeatedString ("#", filled)
                   + juce::String::repeatedString (".", barWidth - filled) + "] "
                   + juce::String (static_cast<int> (e.fraction * 100.0)).paddedLeft (' ', 3) + "% "
                   + timeLeft (now - e.startedMs, e.fraction));
    }
    // Entries are joined with " | " and cut to one column less than the terminal width, so the
    // line stays on a single row.
    const auto line = parts.joinIntoString (" | ").substring (0, terminalWidth() - 1);
    // Nothing to draw and nothing on screen, so the write is skipped.
    if (line.isEmpty() && ! lineShown)
        return;
    writeErr ("\r\033[K" + line);
    lineShown = line.isNotEmpty();
}
} // namespace zor::host::cli
