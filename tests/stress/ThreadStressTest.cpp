#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// One step of JUCE's own dispatch loop. Declared here because the modal loops
// (runDispatchLoopUntil) are compiled out of this JUCE build.
namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double fs = 48000.0;
constexpr int maxBlock = 4096;
constexpr int loopLength = 480; // 10 ms: both partials complete whole cycles in it
constexpr double speedUp = 8.0;

// Two steady sines that repeat every 10 ms: every analysis of it, whatever its
// start and block sizes, measures the same loudness and band balance to within
// a few hundredths of a dB.
struct Programme
{
    Programme (float lowAmplitude, float highAmplitude)
    {
        constexpr double twoPi = 6.283185307179586;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < loopLength; ++i)
                loop[ch][i] = static_cast<float> (lowAmplitude * std::sin (twoPi * 100.0 * i / fs + 0.3 * ch)
                                                  + highAmplitude * std::sin (twoPi * 5000.0 * i / fs + 0.7 * ch));
    }

    // Audio thread: the next `samples` of the endless programme.
    void fill (juce::AudioBuffer<float>& block, int64_t& position) const noexcept
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            auto* x = block.getWritePointer (ch);
            for (int n = 0; n < block.getNumSamples(); ++n)
                x[n] = loop[ch][static_cast<size_t> ((position + n) % loopLength)];
        }
        position += block.getNumSamples();
    }

    std::array<std::array<float, loopLength>, 2> loop {};
};

struct Range
{
    float low, high;
    bool contains (float v) const noexcept { return v >= low && v <= high; }
};

// Learned values written by the restores of this test, exactly representable
// and within a learn's limits (a restore holds values beyond them at the limit),
// two of them near those limits, outside what an analysis of these programmes produces.
constexpr std::array<std::pair<float, float>, 3> restoredValues {
    { { -17.5f, 7.75f }, { 17.25f, -7.5f }, { -0.25f, -6.5f } }
};

// Where a learned value can have come from: an analysis of this instance's
// programme (any target, any tone) or one of the restores above.
struct Provenance
{
    std::vector<Range> gains, tilts;

    enum Source
    {
        none,
        analysis,
        restore
    };

    static Source of (float v, const std::vector<Range>& analysed, bool isGain) noexcept
    {
        for (const auto& r : analysed)
            if (r.contains (v))
                return analysis;
        for (const auto& [gain, tilt] : restoredValues)
            if (v == (isGain ? gain : tilt))
                return restore;
        return none;
    }

    Source ofGain (float v) const noexcept { return of (v, gains, true); }
    Source ofTilt (float v) const noexcept { return of (v, tilts, false); }
};

std::string describe (const std::vector<Range>& ranges)
{
    std::ostringstream s;
    for (const auto& r : ranges)
        s << " [" << r.low << ", " << r.high << "]";
    return s.str();
}

// Runs single-threaded analyses of the programme for every target and tone, with
// random block sizes and starts, and widens what they produce by a margin far
// above the spread those variations cause.
Provenance referenceAnalyses (const Programme& programme, unsigned seed)
{
    constexpr float margin = 0.1f;
    constexpr int runsPerChoice = 3;
    std::mt19937 rng (seed);
    std::uniform_int_distribution<int> blockSize (1, maxBlock);

    Provenance result;
    std::array<Range, 4> gains;
    std::array<Range, 3> tilts;
    gains.fill ({ 1e9f, -1e9f });
    tilts.fill ({ 1e9f, -1e9f });

    juce::AudioBuffer<float> block (2, maxBlock);
    juce::MidiBuffer midi;
    for (int target = 0; target < 4; ++target)
        for (int run = 0; run < runsPerChoice; ++run)
        {
            const auto tone = (target + run) % 3;
            VeskaProcessor p;
            p.prepareToPlay (fs, maxBlock);
            p.apvts.getParameter (Params::target)->setValueNotifyingHost (static_cast<float> (target) / 3.0f);
            p.apvts.getParameter (Params::tone)->setValueNotifyingHost (static_cast<float> (tone) / 2.0f);

            int64_t position = rng() % loopLength;
            juce::AudioBuffer<float> warmUp (block.getArrayOfWritePointers(), 2, blockSize (rng));
            programme.fill (warmUp, position);
            p.processBlock (warmUp, midi);

            p.startLearning();
            while (p.analysing.load())
            {
                juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, blockSize (rng));
                programme.fill (view, position);
                p.processBlock (view, midi);
            }
            const auto g = p.computedGainDb.load(), t = p.computedTiltDb.load();
            gains[target] = { std::min (gains[target].low, g), std::max (gains[target].high, g) };
            tilts[tone] = { std::min (tilts[tone].low, t), std::max (tilts[tone].high, t) };
        }

    for (const auto& r : gains)
        result.gains.push_back ({ r.low - margin, r.high + margin });
    for (const auto& r : tilts)
        result.tilts.push_back ({ r.low - margin, r.high + margin });
    return result;
}

bool overlaps (const std::vector<Range>& a, const std::vector<Range>& b)
{
    for (const auto& x : a)
        for (const auto& y : b)
            if (x.low <= y.high && y.low <= x.high)
                return true;
    return false;
}

juce::MemoryBlock stateWith (float gainDb, float tiltDb)
{
    VeskaProcessor maker;
    auto tree = maker.apvts.copyState();
    tree.setProperty ("computedGainDb", gainDb, nullptr);
    tree.setProperty ("computedTiltDb", tiltDb, nullptr);
    juce::MemoryBlock block;
    juce::MemoryOutputStream stream (block, false);
    tree.writeToStream (stream);
    stream.flush();
    return block;
}

// One plug-in instance with its own audio thread, as a host with parallel
// processing runs it.
struct Instance
{
    Instance (const char* instanceName, float lowAmplitude, float highAmplitude, unsigned seed)
        : name (instanceName)
        , programme (lowAmplitude, highAmplitude)
        , provenance (referenceAnalyses (programme, seed))
        , audioSeed (seed)
        , rng (seed + 1)
    {
        processor.prepareToPlay (fs, maxBlock);
        // Never showing the constructor's flat result, every value seen has a source.
        const auto& [gain, tilt] = restoredValues[0];
        const auto state = stateWith (gain, tilt);
        processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    }

    ~Instance() { stopAudio(); }

    void startAudio()
    {
        audio = std::thread ([this] { audioLoop(); });
    }

    void stopAudio()
    {
        stop.store (true);
        if (audio.joinable())
            audio.join();
    }

    // Audio thread: random block sizes, output and learned values checked after
    // every block (results go to atomics; the test thread reports them).
    void audioLoop()
    {
        std::mt19937 sizes (audioSeed);
        std::uniform_int_distribution<int> blockSize (0, maxBlock);
        juce::AudioBuffer<float> storage (2, maxBlock);
        juce::MidiBuffer midi;
        int64_t position = 0;
        const auto start = Clock::now();
        while (! stop.load())
        {
            // At most a few times real time, so that an analysis lasts about one
            // round of the message thread and restarts and restores land inside it.
            const auto due = start + std::chrono::duration<double> (static_cast<double> (position) / (fs * speedUp));
            if (due > Clock::now())
                std::this_thread::sleep_until (due);

            juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), 2, blockSize (sizes));
            programme.fill (block, position);
            processor.processBlock (block, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int n = 0; n < block.getNumSamples(); ++n)
                    if (const auto y = block.getSample (ch, n); ! (std::abs (y) <= 1.0f))
                    {
                        badOutput.store (y);
                        badOutputCount.fetch_add (1);
                    }
            if (const auto g = processor.computedGainDb.load(); provenance.ofGain (g) == Provenance::none)
            {
                badGain.store (g);
                badLearnedCount.fetch_add (1);
            }
            if (const auto t = processor.computedTiltDb.load(); provenance.ofTilt (t) == Provenance::none)
            {
                badTilt.store (t);
                badLearnedCount.fetch_add (1);
            }
            blocks.fetch_add (1, std::memory_order_relaxed);
        }
    }

    // Message thread.
    void observe (float gain, float tilt, const char* where)
    {
        const auto gainSource = provenance.ofGain (gain), tiltSource = provenance.ofTilt (tilt);
        if ((gainSource == Provenance::none || tiltSource == Provenance::none) && reported++ < 5)
            ADD_FAILURE() << name << ", " << where << ": gain " << gain << " dB and tilt " << tilt
                          << " dB must each come from a restore or an analysis of this instance's programme "
                          << "(gains" << describe (provenance.gains) << ", tilts" << describe (provenance.tilts) << ")";
        analysisSeen += gainSource == Provenance::analysis ? 1 : 0;
        restoreSeen += gainSource == Provenance::restore ? 1 : 0;
    }

    void observe (const char* where)
    {
        observe (processor.computedGainDb.load(), processor.computedTiltDb.load(), where);
    }

    // Message thread: one round of what a user and a host do.
    void step (const std::vector<juce::MemoryBlock>& states)
    {
        observe ("before the round");

        if (! processor.analysing.load())
        {
            completions += learnRequested ? 1 : 0;
            processor.startLearning();
            learnRequested = true;
        }
        else if (rng() % 4 == 0)
            processor.startLearning(); // a restart

        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost (unit (rng));
        observe ("after changing every parameter");

        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        const auto tree = juce::ValueTree::readFromData (saved.getData(), saved.getSize());
        observe (static_cast<float> (static_cast<double> (tree.getProperty ("computedGainDb"))),
                 static_cast<float> (static_cast<double> (tree.getProperty ("computedTiltDb"))), "in a saved state");

        const auto& state = rng() % 2 == 0 ? saved : states[rng() % states.size()];
        processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        observe ("after a restore");
    }

    bool enoughSeen() const noexcept { return completions >= 3 && analysisSeen >= 3 && restoreSeen >= 3; }

    const char* name;
    const Programme programme;
    const Provenance provenance;
    const unsigned audioSeed;
    std::mt19937 rng;
    VeskaProcessor processor;

    std::thread audio;
    std::atomic<bool> stop { false };
    std::atomic<int64_t> blocks { 0 };
    std::atomic<int> badOutputCount { 0 }, badLearnedCount { 0 };
    std::atomic<float> badOutput { 0.0f }, badGain { 0.0f }, badTilt { 0.0f };

    bool learnRequested = false;
    int completions = 0, analysisSeen = 0, restoreSeen = 0, reported = 0;
};

// Message thread: timers (the editor's, the spectrum view's, the parameter
// tree's) and the attachments' asynchronous updates run here.
void pumpMessages (std::chrono::milliseconds duration)
{
    const auto end = Clock::now() + duration;
    while (Clock::now() < end)
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (1ms);
}

void paint (juce::AudioProcessorEditor& editor)
{
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    juce::Graphics g (image);
    editor.paintEntireComponent (g, true);
}

double stressSeconds()
{
    const auto* text = std::getenv ("ZOR_STRESS_SECONDS");
    return text != nullptr ? std::max (1.0, std::atof (text)) : 10.0;
}

// Two instances, each on its own audio thread with random block sizes, while
// this (the message) thread learns, moves every parameter, saves and restores,
// and opens, paints and closes both editors. Learned values must always come from
// a completed analysis of the instance's own programme or from a restore.
TEST (ThreadStress, AudioAndMessageThreadsTogether)
{
    // Programmes far enough apart in loudness and balance that no analysis of one
    // can be mistaken for the other's.
    Instance a ("instance A", 0.2f, 0.25f, 1001);
    Instance b ("instance B", 0.12f, 0.09f, 2002);
    for (auto* in : { &a, &b })
    {
        for (const auto& [gain, tilt] : restoredValues)
            ASSERT_EQ (Provenance::of (gain, in->provenance.gains, true), Provenance::restore)
                << in->name << ": restored gain " << gain << " inside analysis ranges"
                << describe (in->provenance.gains);
        for (const auto& [gain, tilt] : restoredValues)
            ASSERT_EQ (Provenance::of (tilt, in->provenance.tilts, false), Provenance::restore)
                << in->name << ": restored tilt " << tilt << " inside analysis ranges"
                << describe (in->provenance.tilts);
    }
    ASSERT_FALSE (overlaps (a.provenance.gains, b.provenance.gains))
        << "gains A" << describe (a.provenance.gains) << ", B" << describe (b.provenance.gains);
    ASSERT_FALSE (overlaps (a.provenance.tilts, b.provenance.tilts))
        << "tilts A" << describe (a.provenance.tilts) << ", B" << describe (b.provenance.tilts);

    std::vector<juce::MemoryBlock> states;
    for (const auto& [gain, tilt] : restoredValues)
        states.push_back (stateWith (gain, tilt));

    const auto minimum = std::chrono::duration<double> (stressSeconds());
    const auto limit = minimum + 120s;
    const auto start = Clock::now();
    a.startAudio();
    b.startAudio();

    int rounds = 0;
    for (;; ++rounds)
    {
        const auto elapsed = Clock::now() - start;
        if ((elapsed >= minimum && a.enoughSeen() && b.enoughSeen()) || elapsed >= limit)
            break;

        a.step (states);
        b.step (states);

        std::unique_ptr<juce::AudioProcessorEditor> editors[] {
            std::unique_ptr<juce::AudioProcessorEditor> (a.processor.createEditorIfNeeded()),
            std::unique_ptr<juce::AudioProcessorEditor> (b.processor.createEditorIfNeeded())
        };
        for (auto& editor : editors)
        {
            ASSERT_NE (editor, nullptr);
            ASSERT_GT (editor->getWidth() * editor->getHeight(), 0);
            paint (*editor);
        }
        pumpMessages (40ms);
        for (auto& editor : editors)
            paint (*editor);
        a.observe ("with the editor open");
        b.observe ("with the editor open");
    }

    a.stopAudio();
    b.stopAudio();
    const auto seconds = std::chrono::duration<double> (Clock::now() - start).count();

    for (auto* in : { &a, &b })
    {
        std::cout << in->name << ": " << rounds << " rounds, " << in->blocks.load() << " blocks, " << in->completions
                  << " analyses completed, learned values seen " << in->analysisSeen << " times from an analysis and "
                  << in->restoreSeen << " from a restore, in " << seconds << " s; analysed gains"
                  << describe (in->provenance.gains) << ", tilts" << describe (in->provenance.tilts) << "\n";
        EXPECT_TRUE (in->enoughSeen()) << in->name << " in " << seconds << " s: " << in->completions
                                       << " analyses completed, " << in->analysisSeen << " analysed and "
                                       << in->restoreSeen << " restored values seen; at least 3 of each needed";
        EXPECT_EQ (in->badOutputCount.load(), 0)
            << in->name << ": output samples not finite or beyond 0 dBFS, last " << in->badOutput.load();
        EXPECT_EQ (in->badLearnedCount.load(), 0)
            << in->name << ": the audio thread saw learned values of no known source, last gain " << in->badGain.load()
            << " dB, tilt " << in->badTilt.load() << " dB";
    }
}
} // namespace
