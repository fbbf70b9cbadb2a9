#pragma once

#include <juce_core/juce_core.h>

// Result files as a batch of renders leaves them, made up: a rendered entry is
// `veska render --json`'s report of a small file, cut to its main figures.
namespace zor::test
{
inline juce::String inPath (const juce::String& name) { return "/catalogue/" + name + ".wav"; }
inline juce::String outPath (const juce::String& name) { return "/mastered/" + name + ".flac"; }

struct Rendered
{
    juce::String name;
    bool reached = true;
    juce::String stopReason = "target reached";
    juce::var lufs = -14.1, truePeak = -1.2; // void: silence
    double ceilingDbtp = -1.0;
};

inline juce::var rendered (const Rendered& r)
{
    auto report = juce::JSON::parse (R"({
  "input": "", "output": "", "sampleRate": 44100.0, "channels": 2, "frames": 88200,
  "inputFormat": "WAV 16-bit", "outputFormat": "FLAC 16-bit",
  "settings": { "targetLufs": -14.0, "tone": "neutral", "intensity": 100.0, "ceilingDbtp": -1.0,
                "limiter": "true-peak", "blockSize": 512 },
  "learn": { "newLearn": true, "stateIn": null, "gainDb": 4.7, "tiltDb": 0.3 },
  "inputLoudness": { "integratedLufs": -20.1, "loudnessRangeLu": 2.7, "samplePeakDbfs": -3.0, "truePeakDbtp": -3.0 },
  "outputLoudness": { "integratedLufs": null, "loudnessRangeLu": 1.1, "samplePeakDbfs": null, "truePeakDbtp": null,
                      "truePeakOvers": 0, "oversAtSeconds": [] },
  "truePeakOversampling": 4,
  "master": { "targetLufs": -14.0, "reached": true, "differenceLu": -0.1, "passes": 2, "stopReason": "",
              "stopExplanation": "", "presets": [] },
  "warnings": []
})");
    auto* o = report.getDynamicObject();
    o->setProperty ("input", inPath (r.name));
    o->setProperty ("output", outPath (r.name));
    report["settings"].getDynamicObject()->setProperty ("ceilingDbtp", r.ceilingDbtp);
    auto* out = report["outputLoudness"].getDynamicObject();
    out->setProperty ("integratedLufs", r.lufs);
    out->setProperty ("samplePeakDbfs", r.truePeak);
    out->setProperty ("truePeakDbtp", r.truePeak);
    report["master"].getDynamicObject()->setProperty ("reached", r.reached);
    report["master"].getDynamicObject()->setProperty ("stopReason", r.stopReason);
    return report;
}

// An entry that failed, with the message veska printed for it.
inline juce::var failed (const juce::String& name, const juce::String& error)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("input", inPath (name));
    o->setProperty ("output", outPath (name));
    o->setProperty ("exitCode", 2);
    o->setProperty ("error", error);
    return juce::var (o);
}

// An entry skipped because OUT was there; `earlier` void when nothing was known of it.
inline juce::var skipped (const juce::String& name, const juce::var& earlier = {})
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("input", inPath (name));
    o->setProperty ("output", outPath (name));
    o->setProperty ("skipped", true);
    if (! earlier.isVoid())
        o->setProperty ("earlier", earlier);
    return juce::var (o);
}

// Written as render writes it, at `relative` under `folder`.
inline bool writeResult (const juce::File& folder, const juce::String& relative, const juce::var& result)
{
    const auto file = folder.getChildFile (relative);
    return file.getParentDirectory().createDirectory().wasOk()
        && file.replaceWithText (juce::JSON::toString (result).replace ("\r\n", "\n") + "\n");
}
} // namespace zor::test
