#include "MovingAverage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <numeric>
#include <random>

namespace
{
// Against the mean of a literal window, over long enough for a running sum to
// drift if it were never summed afresh.
TEST (MovingAverage, IsTheMeanOfTheLastValuesPushedWithoutDrift)
{
    for (const size_t length : { 1, 2, 7, 85, 181 })
    {
        zor::MovingAverage average;
        average.prepare (length, 0.5f);
        auto cursor = average.cursor();
        std::deque<double> window (length, 0.5);
        std::mt19937 rng (static_cast<unsigned> (length));
        std::uniform_real_distribution<float> value (0.0f, 1.0f);
        for (int i = 0; i < 2'000'000; ++i)
        {
            const auto v = i % 3 == 0 ? value (rng) : 1.0e-3f * value (rng);
            window.pop_front();
            window.push_back (v);
            const auto ours = cursor.push (v);
            if (i % 9973 == 0 || i > 1'999'990)
            {
                const auto mean = std::accumulate (window.begin(), window.end(), 0.0) / static_cast<double> (length);
                ASSERT_NEAR (ours, mean, 1.0e-6 * mean + 1.0e-9) << "length " << length << ", push " << i;
            }
        }
        // Kept and taken up again, it carries on where it was.
        average.keep (cursor);
        auto again = average.cursor();
        window.pop_front();
        window.push_back (0.25);
        const auto mean = std::accumulate (window.begin(), window.end(), 0.0) / static_cast<double> (length);
        EXPECT_NEAR (again.push (0.25f), mean, 1.0e-6) << "length " << length;
    }
}
} // namespace
