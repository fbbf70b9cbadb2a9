#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace zor
{
// The mean of the last n values pushed, from a running sum in double that is
// summed afresh once a round, so that no rounding builds up over hours.
class MovingAverage
{
public:
    // Allocates.
    void prepare (size_t length, float value)
    {
        values.assign (std::max (length, size_t { 1 }), value);
        fill (value);
    }

    void fill (float value) noexcept
    {
        std::fill (values.begin(), values.end(), value);
        sum = static_cast<double> (value) * static_cast<double> (values.size());
        pos = 0;
    }

    size_t length() const noexcept { return values.size(); }

    // The state in locals for the length of a caller's loop, so that the
    // stores into the values cannot be taken to change it; handed back with keep().
    struct Cursor
    {
        float* values;
        size_t pos, length;
        double sum, scale;

        float push (float value) noexcept
        {
            sum += static_cast<double> (value) - static_cast<double> (values[pos]);
            values[pos] = value;
            if (++pos == length)
            {
                pos = 0;
                sum = sumOf (values, length);
            }
            return static_cast<float> (sum * scale);
        }
    };

    // Four sums side by side: the next push waits for this one, and a single
    // chain of additions would hold it up for a few hundred cycles.
    static double sumOf (const float* values, size_t length) noexcept
    {
        double lanes[4] {};
        size_t k = 0;
        for (; k + 4 <= length; k += 4)
            for (size_t j = 0; j < 4; ++j)
                lanes[j] += static_cast<double> (values[k + j]);
        for (; k < length; ++k)
            lanes[0] += static_cast<double> (values[k]);
        return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    }

    Cursor cursor() noexcept
    {
        return { values.data(), pos, values.size(), sum, 1.0 / static_cast<double> (values.size()) };
    }

    void keep (const Cursor& c) noexcept
    {
        pos = c.pos;
        sum = c.sum;
    }

private:
    std::vector<float> values { 1.0f };
    size_t pos = 0;
    double sum = 1.0;
};
} // namespace zor
