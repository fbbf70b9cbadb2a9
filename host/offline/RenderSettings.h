#pragma once

#include <optional>

namespace zor::host
{
// Parameter values to set; what is not given keeps the processor's value.
struct RenderSettings
{
    std::optional<int> targetIndex; // into product::targets
    std::optional<int> toneIndex; // into product::tones
    std::optional<float> intensity; // product::intensityPercent
    std::optional<float> ceilingDb; // product::ceilingDbtp
    std::optional<int> limiterIndex; // into product::limiterModes
    int blockSize = 512;
};
} // namespace zor::host
