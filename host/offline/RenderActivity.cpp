/*
 * Adds one block's chain activity to a render's total and raises the limiter figure of each OUT
 * step the block overlaps.
 */
#include "offline/RenderActivity.h"

#include <algorithm>

namespace zor::host
{
void RenderActivity::add (const zor::ChainActivity& block, int first, int count, int frames)
{
    // Blocks lying wholly before OUT (the pre-roll) or after its end are skipped.
    if (first + count <= 0 || first >= frames)
        return;
    total.add (block);
    if (stepFrames <= 0)
        return;
    limiterLargestDb.resize (static_cast<size_t> ((frames + stepFrames - 1) / stepFrames), 0.0f);
    // Example: stepFrames 4800, first -100, count 512 gives from 0 and to 411 / 4800 = 0, so only
    // step 0 is raised.
    const auto from = std::max (first, 0) / stepFrames, to = (std::min (first + count, frames) - 1) / stepFrames;
    for (auto s = from; s <= to; ++s)
        limiterLargestDb[static_cast<size_t> (s)] =
            std::max (limiterLargestDb[static_cast<size_t> (s)], block.limiterLargestDb);
}
} // namespace zor::host
