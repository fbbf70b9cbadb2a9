#include "BenchSignal.h"

#include "ui/SpectrumAnalyzer.h"

#include <benchmark/benchmark.h>

namespace
{
// A processor that has played a second of programme, so the tap and the
// readouts hold real values.
VeskaProcessor& playedProcessor()
{
    static auto* instance = []
    {
        auto* played = zor::host::OfflineInstance::linkedIn (2, 48000.0, 512).release();
        zor::bench::setLearned (played->linked(), 4.5f, -2.0f);
        const auto audio = zor::bench::programme (2, 48000, 48000.0);
        played->play (audio, audio.getNumSamples() / 512);
        return played;
    }();
    return instance->linked();
}

// One full paint of the 800 x 520 window with the software renderer.
void EditorPaint (benchmark::State& state)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (playedProcessor().createEditor());
    juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true);
    }
}

// One tick of the spectrum view: snapshot of the tap, window, FFT, smoothing.
void SpectrumTick (benchmark::State& state)
{
    zor::ui::SpectrumAnalyzer spectrum (playedProcessor().tap);
    spectrum.setSize (764, 210);
    for (auto _ : state)
        spectrum.takeLook();
}

BENCHMARK (EditorPaint)->Unit (benchmark::kMicrosecond);
BENCHMARK (SpectrumTick)->Unit (benchmark::kMicrosecond);
} // namespace
