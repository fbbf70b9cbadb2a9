#pragma once

#include <juce_core/juce_core.h>

// Each command returns the process exit code: 0 success, 2 bad input.
namespace zor::host
{
int runInfo (const juce::StringArray& args);
int runSnapshot (const juce::StringArray& args);
int runRender (const juce::StringArray& args);
int runDemo (const juce::StringArray& args);
} // namespace zor::host
