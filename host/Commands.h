#pragma once

#include <juce_core/juce_core.h>

// Each command returns the process exit code: 0 success, 2 bad input.
namespace zor::host
{
int runInfo (const juce::StringArray& args);
} // namespace zor::host
