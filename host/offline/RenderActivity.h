#pragma once

#include "dsp/ChainActivity.h"

#include <vector>

namespace zor::host
{
// How hard the chain worked over a render: in all, and the limiter's largest
// reduction in each step of OUT (none when stepFrames is 0). Added up block by
// block, so a step's figure is that of the blocks that overlap it.
struct RenderActivity
{
    zor::ChainActivity total;
    int stepFrames = 0;
    std::vector<float> limiterLargestDb; // one per step of OUT, 0 or more

    // A block's activity, heard on OUT's frames [first, first + count) of `frames`;
    // pre-roll that ends before OUT starts is left out.
    void add (const zor::ChainActivity& block, int first, int count, int frames);
};
} // namespace zor::host
