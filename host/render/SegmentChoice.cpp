#include "render/SegmentChoice.h"

#include "measure/GatedLoudness.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

namespace zor::host
{
namespace
{
// A section ends where a second's loudness leaves its mean by more than this.
constexpr double sectionDb = 4.0;
// Sections that weigh less cannot move the integrated loudness by a tenth of
// an LU even mispredicted by 3 dB; they get a segment only in proportion...
constexpr double sectionShare = 0.01;
// ...unless they last long enough, and are loud enough, that the relative gate
// may let them in at some gain: then the count of blocks they add matters.
constexpr double sectionTimeShare = 0.05;
constexpr double sectionReachDb = 30.0;
// An onset: a step this many dB over the half second before it.
constexpr double onsetDb = 6.0;
constexpr double onsetLookbackSeconds = 0.5;

// Below the absolute gate all is alike: silence and near-silence make one section.
double levelOf (double energy)
{
    return std::max (GatedLoudness::toLufs (energy), GatedLoudness::absoluteGateLufs - 10.0);
}

// Sums of runs of steps in constant time: a long file has a hundred thousand.
class StepSums
{
public:
    explicit StepSums (const std::vector<double>& energies)
        : prefix (energies.size() + 1, 0.0)
    {
        std::partial_sum (energies.begin(), energies.end(), prefix.begin() + 1);
    }

    double operator() (int from, int to) const
    {
        return std::max (0.0, prefix[static_cast<size_t> (to)] - prefix[static_cast<size_t> (from)]);
    }

    int steps() const noexcept { return static_cast<int> (prefix.size()) - 1; }

private:
    std::vector<double> prefix;
};

// Seconds in order, each joining the section before unless its loudness is
// sectionDb from that section's; a section shorter than `shortest` then goes
// into the neighbour nearer its loudness.
std::vector<StepSpan> sectionsOf (const StepSums& sum, int second, int shortest)
{
    const auto n = sum.steps();
    const auto mean = [&] (const StepSpan& s) { return levelOf (sum (s.firstStep, s.end()) / s.steps); };
    std::vector<StepSpan> sections;
    for (int from = 0; from < n; from += second)
    {
        const StepSpan block { from, std::min (second, n - from) };
        if (! sections.empty() && std::abs (mean (block) - mean (sections.back())) <= sectionDb)
            sections.back().steps += block.steps;
        else
            sections.push_back (block);
    }
    for (;;)
    {
        const auto tooShort =
            std::find_if (sections.begin(), sections.end(), [&] (const StepSpan& s) { return s.steps < shortest; });
        if (tooShort == sections.end() || sections.size() == 1)
            return sections;
        const auto i = static_cast<size_t> (tooShort - sections.begin());
        const auto distance = [&] (size_t j) { return std::abs (mean (sections[j]) - mean (sections[i])); };
        const auto into = i == 0       ? 1
            : i + 1 == sections.size() ? i - 1
                                       : (distance (i - 1) <= distance (i + 1) ? i - 1 : i + 1);
        auto& kept = sections[std::min (i, into)];
        kept.steps += sections[std::max (i, into)].steps;
        sections.erase (sections.begin() + static_cast<std::ptrdiff_t> (std::max (i, into)));
    }
}

// 0.5, 0.25, 0.75, 0.125...: each new quantile halfway between those before.
double spreadQuantile (int k)
{
    double q = 0.0, unit = 0.5;
    for (auto i = k + 1; i > 0; i /= 2, unit /= 2.0)
        if (i % 2 == 1)
            q += unit;
    return q;
}

class Picker
{
public:
    Picker (const StepSums& s, int windowSteps)
        : sum (s)
        , length (windowSteps)
    {
    }

    // The window nearest in loudness rank to quantile q among those whose middle
    // lies in `section` and that overlap none chosen; false when none is left.
    bool pick (const StepSpan& section, double q)
    {
        const auto last = sum.steps() - length;
        const auto from = std::clamp (section.firstStep - length / 2, 0, last);
        const auto to = std::clamp (section.end() - length / 2, from + 1, last + 1);
        std::vector<std::pair<double, int>> free;
        for (auto k = from; k < to; ++k)
            if (isFree (k))
                free.emplace_back (sum (k, k + length), k);
        if (free.empty())
            return false;
        std::sort (free.begin(), free.end());
        const auto rank = static_cast<size_t> (std::lround (q * static_cast<double> (free.size() - 1)));
        chosen.push_back ({ free[rank].second, length });
        return true;
    }

    void take (int firstStep) { chosen.push_back ({ firstStep, length }); }

    bool covers (int step) const
    {
        return std::any_of (chosen.begin(), chosen.end(),
                            [step] (const StepSpan& c) { return step >= c.firstStep && step < c.end(); });
    }

    std::vector<StepSpan> chosen;

private:
    bool isFree (int k) const
    {
        return std::none_of (chosen.begin(), chosen.end(),
                             [&] (const StepSpan& c) { return k < c.end() && c.firstStep < k + length; });
    }

    const StepSums& sum;
    int length;
};

// The loudest step that rises onsetDb over the lookback before it (silence before IN's start).
int loudestOnset (const std::vector<double>& e, int lookback)
{
    const auto rise = std::pow (10.0, onsetDb / 10.0);
    const auto gate = std::pow (10.0, (GatedLoudness::absoluteGateLufs + 0.691) / 10.0);
    int best = -1;
    double before = 0.0;
    for (int i = 0; i < static_cast<int> (e.size()); ++i)
    {
        const auto x = e[static_cast<size_t> (i)];
        if (x >= gate && x >= rise * before / lookback && (best < 0 || x > e[static_cast<size_t> (best)]))
            best = i;
        before += x - (i >= lookback ? e[static_cast<size_t> (i - lookback)] : 0.0);
    }
    return best;
}
} // namespace

int segmentsFor (double seconds)
{
    if (! (seconds > 0.0))
        return minSegments;
    return std::clamp (static_cast<int> (std::lround (6.0 + 3.0 * std::log2 (seconds / 180.0))), minSegments,
                       maxSegments);
}

Segments chooseSegments (const std::vector<double>& energies, double stepSeconds, int wanted)
{
    Segments s;
    const auto n = static_cast<int> (energies.size());
    if (n == 0)
        return s;
    const auto steps = [stepSeconds] (double seconds)
    { return std::max (1, static_cast<int> (std::lround (seconds / stepSeconds))); };
    const auto length = std::min (n, steps (segmentSeconds));
    const StepSums sum (energies);
    s.sections = sectionsOf (sum, steps (1.0), length);

    // What each section weighs in the gated loudness: its energy and its time above the gate.
    const auto gate = std::pow (10.0, (GatedLoudness::absoluteGateLufs + 0.691) / 10.0);
    std::vector<double> weights, times;
    for (const auto& section : s.sections)
    {
        double w = 0.0, t = 0.0;
        for (auto i = section.firstStep; i < section.end(); ++i)
            if (const auto e = energies[static_cast<size_t> (i)]; e >= gate)
                w += e, t += 1.0;
        weights.push_back (w);
        times.push_back (t);
    }
    const auto total = std::accumulate (weights.begin(), weights.end(), 0.0);
    const auto totalTime = std::accumulate (times.begin(), times.end(), 0.0);
    const auto levelOfSection = [&] (size_t i) { return levelOf (weights[i] / s.sections[i].steps); };
    double loudestLevel = GatedLoudness::absoluteGateLufs;
    for (size_t i = 0; i < s.sections.size(); ++i)
        loudestLevel = std::max (loudestLevel, levelOfSection (i));
    const auto matters = [&] (size_t i)
    {
        return weights[i] > 0.0
            && (weights[i] >= sectionShare * total
                || (times[i] >= sectionTimeShare * totalTime && levelOfSection (i) >= loudestLevel - sectionReachDb));
    };
    const auto sectionOf = [&] (int step)
    {
        return static_cast<size_t> (
            std::find_if (s.sections.begin(), s.sections.end(), [step] (const StepSpan& x) { return step < x.end(); })
            - s.sections.begin());
    };

    Picker picker (sum, length);
    std::vector<int> picks (s.sections.size(), 0);
    std::vector<bool> full (s.sections.size(), false);
    const auto pickIn = [&] (size_t i)
    {
        if (! picker.pick (s.sections[i], spreadQuantile (picks[i])))
            full[i] = true;
        else
            ++picks[i];
    };

    // The loudest window, for the true peak where the limiter works hardest.
    {
        size_t loudest = 0;
        double best = -1.0;
        for (int k = 0; k + length <= n; ++k)
            if (const auto e = sum (k, k + length); e > best)
                best = e, loudest = static_cast<size_t> (k);
        picker.take (static_cast<int> (loudest));
        ++picks[sectionOf (static_cast<int> (loudest) + length / 2)];
    }

    std::vector<size_t> order (s.sections.size());
    std::iota (order.begin(), order.end(), size_t { 0 });
    std::stable_sort (order.begin(), order.end(), [&] (size_t a, size_t b) { return weights[a] > weights[b]; });
    // Every section that matters gets one, even past `wanted`.
    for (const auto i : order)
        if (static_cast<int> (picker.chosen.size()) < maxSegments && picks[i] == 0 && matters (i))
            pickIn (i);
    while (static_cast<int> (picker.chosen.size()) < wanted)
    {
        std::optional<size_t> next;
        for (const auto i : order)
            if (! full[i] && weights[i] > 0.0
                && (! next || weights[i] / (picks[i] + 1) > weights[*next] / (picks[*next] + 1)))
                next = i;
        if (! next)
            break;
        pickIn (*next);
    }

    if (const auto onset = loudestOnset (energies, steps (onsetLookbackSeconds)); onset >= 0 && ! picker.covers (onset))
    {
        const auto first = std::max (0, onset - 1);
        s.peaks.push_back ({ first, std::min (steps (peakSegmentSeconds), n - first) });
    }

    s.windows = std::move (picker.chosen);
    std::sort (s.windows.begin(), s.windows.end(),
               [] (const StepSpan& a, const StepSpan& b) { return a.firstStep < b.firstStep; });
    return s;
}
} // namespace zor::host
