#include "BenchSignal.h"

#include "ui/SpectrumAnalyzer.h"

#include <benchmark/benchmark.h>

namespace
{
// A processor that has played a second of programme, so the tap and the
// readouts hold real values.
VeskaProcessor& playedProcessor()
{
    static VeskaProcessor* processor = []
    {
        auto* p = new VeskaProcessor();
        p->prepareToPlay (48000.0, 512);
        zor::bench::setLearned (*p, 4.5f, -2.0f);
        auto audio = zor::bench::programme (2, 48000, 48000.0);
        juce::MidiBuffer midi;
        for (int start = 0; start + 512 <= audio.getNumSamples(); start += 512)
        {
            juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start, 512);
            p->processBlock (block, midi);
        }
        return p;
    }();
    return *processor;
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
