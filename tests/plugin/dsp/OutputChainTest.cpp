#include "OutputChain.h"
#include "Channels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
using zor::OutputChain;

constexpr double fs = 48000.0;

// Hot enough for the compressor and the limiter after +12 dB, so that every
// stage's state matters to the samples.
std::vector<float> programme (size_t length)
{
    auto ch = zor::test::noise (1, length, 0.3f, 5);
    auto& x = ch.data[0];
    for (size_t i = 0; i < length; ++i)
        x[i] += 0.4f * static_cast<float> (std::sin (0.0131 * static_cast<double> (i)));
    return x;
}

TEST (OutputChain, TapCarriesTheOutputsMonoMix)
{
    OutputChain chain;
    chain.prepare (fs, 0.05);
    chain.configure (1.0f, 12.0f, -3.0f, -1.0f);
    auto left = programme (6000), right = programme (6000);
    std::reverse (right.begin(), right.end());
    auto tap = std::make_unique<zor::AnalysisTap>();
    chain.process (left.data(), right.data(), 2, left.size(), *tap);

    std::vector<float> seen (zor::AnalysisTap::snapshotSize);
    EXPECT_EQ (tap->snapshot (seen.data()), left.size());
    const auto first = left.size() - seen.size();
    for (size_t k = 0; k < seen.size(); ++k)
        ASSERT_EQ (seen[k], (left[first + k] + right[first + k]) * 0.5f) << k;
}

TEST (OutputChain, OnlyTheLimiterDelays)
{
    // Below the compressor's knee and the ceiling, with no gain and no tilt, an
    // impulse comes out alone, as it went in, the limiter's look-ahead later.
    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        OutputChain chain;
        chain.prepare (rate, 0.05);
        chain.configure (1.0f, 0.0f, 0.0f, -1.0f);
        std::vector<float> x (1024, 0.0f);
        x[10] = 0.1f;
        auto tap = std::make_unique<zor::AnalysisTap>();
        chain.process (x.data(), nullptr, 1, x.size(), *tap);
        const auto at = static_cast<size_t> (std::max_element (x.begin(), x.end()) - x.begin());
        EXPECT_EQ (at, 10 + chain.latencySamples()) << rate << " Hz";
        EXPECT_EQ (x[at], 0.1f) << rate << " Hz";
    }
}
} // namespace
