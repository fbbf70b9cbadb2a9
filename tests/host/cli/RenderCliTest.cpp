/*
 * Runs the veska program as a child process and checks the files it writes, the reports it gives
 * and the inputs it refuses. Helpers build inputs: the demo programme scaled to a meter reading,
 * Ogg chains, raw WAVs, saved states and shaped noise; others find Ogg pages, spawn the program
 * with raw byte arguments, and measure results. veska and veskaJson run the program and return its
 * exit code with its output or its parsed JSON report. Tests cover the learn and the limiter,
 * refusals that must exit with 2 on one line and leave the folder untouched, damaged or unusual
 * inputs, saved states, batches, work lists and shards, interrupted and unwritable runs, and
 * mastering toward a reference.
 */
#include "PluginProcessor.h"
#include "Product.h"
#include "bundle/Vst3Preset.h"
#include "demo/DemoProgramme.h"
#include "dsp/LearningAnalysis.h"
#include "job/RenderFile.h"
#include "measure/LoudnessFigures.h"
#include "offline/OfflineInstance.h"
#include "report/MasterPicture.h"
#include "support/EditorSupport.h"
#include "support/Programmes.h"
#include "support/RawWav.h"
#include "support/RenderSupport.h"
#include "ui/Theme.h"

#include <juce_graphics/juce_graphics.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <ogg/ogg.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace zor::test;

// The rate and block size the helpers and most renders use; learnWindowFrames is asked with this
// same block size.
constexpr double fs = 48000.0;
constexpr int blockSize = 512;

// The demo's drums, bass and chords, scaled so that the plug-in's own meter
// reads `lufs` over the learn window the render will choose.
juce::AudioBuffer<float> programmeAt (double lufs, double seconds, int& learnStart)
{
    // The demo mix before scaling, at fs.
    auto programme = zor::host::synthesiseDemo (seconds, fs);
    zor::host::MeasureOptions options;
    // Asks measureLoudness for the loudest stretch of learn length, which is the window the render
    // is expected to choose.
    options.findLoudestSeconds = zor::product::learnSeconds;
    const auto window = zor::host::learnWindowFrames (fs, blockSize);
    learnStart =
        std::min (zor::host::measureLoudness (programme, fs, options).loudestStart, programme.getNumSamples() - window);
    // The plug-in's own meter over that window.
    const auto reading = meterReading (programme, fs, learnStart, window);
    // Scales by the dB difference: a reading of -26 LUFS asked to be -20 gives 10^(6/20), about
    // 2.0, and the reading moves by the same 6 dB.
    programme.applyGain (static_cast<float> (std::pow (10.0, (lufs - reading) / 20.0)));
    return programme;
}

// The largest magnitude on any channel; zero for a buffer with no samples.
float peakOf (const juce::AudioBuffer<float>& audio)
{
    float peak = 0.0f;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        peak = std::max (peak, audio.getMagnitude (ch, 0, audio.getNumSamples()));
    return peak;
}

// Lag (OUT against IN) at which their cross-correlation on channel 0 peaks.
int correlationPeakLag (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int maxLag)
{
    // Only channel 0 of each buffer is compared.
    const auto* x = in.getReadPointer (0);
    const auto* y = out.getReadPointer (0);
    const auto n = std::min (in.getNumSamples(), out.getNumSamples());
    int best = 0;
    // Starts far below any sum, so the first lag tried always becomes the best.
    double bestValue = -1.0e300;
    // Tries each lag from -maxLag to +maxLag; a tie keeps the earlier, more negative lag.
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double sum = 0.0;
        // Keeps both x[i] and y[i + lag] inside the first n samples: for lag -3, i starts at 3;
        // for lag 3, i stops before n - 3.
        for (int i = std::max (0, -lag); i < std::min (n, n - lag); ++i)
            sum += static_cast<double> (x[i]) * y[i + lag];
        if (sum > bestValue)
        {
            bestValue = sum;
            best = lag;
        }
    }
    return best;
}

// Ogg files as JUCE's writer leaves them, joined end to end as a chained file is.
juce::MemoryBlock oggBytes (const juce::File& scratch, int channels, double rate, double seconds)
{
    // seconds of audio at rate; 1.0 s at 48 kHz is 48000 frames.
    juce::AudioBuffer<float> audio (channels, static_cast<int> (rate * seconds));
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (ch, i, 0.25f * std::sin (0.02f * static_cast<float> (i * (ch + 1))));
    juce::MemoryBlock bytes;
    // EXPECT rather than ASSERT, since gtest's ASSERT cannot return a value from this function; on
    // failure the bytes come back empty or partial.
    EXPECT_TRUE (writeAudio (scratch, audio, rate, 16) && scratch.loadFileAsData (bytes));
    // The scratch file goes, so the next link may reuse its name and the folder keeps only what
    // the test writes.
    scratch.deleteFile();
    return bytes;
}

// Joins the links' bytes with nothing between them, then writes the whole at once.
bool writeChain (const juce::File& file, const std::vector<juce::MemoryBlock>& links)
{
    juce::MemoryBlock bytes;
    for (const auto& link : links)
        bytes.append (link.getData(), link.getSize());
    return file.replaceWithData (bytes.getData(), bytes.getSize());
}

// Where each page of an Ogg file lies, and its granule position.
struct OggPage
{
    // Byte offset and total length of the page within the file.
    size_t offset, size;
    int64_t granule;
};

// Expects a run of whole pages from offset 0 and walks them by their own lengths.
std::vector<OggPage> oggPages (const juce::MemoryBlock& bytes)
{
    std::vector<OggPage> pages;
    const auto* b = static_cast<const unsigned char*> (bytes.getData());
    // Stops once fewer than 27 bytes remain, the size of a page header without its segment table.
    for (size_t pos = 0; pos + 27 <= bytes.getSize();)
    {
        // The 27-byte header, one lacing byte per segment, then the body: three segments of 255,
        // 255 and 10 give 27 + 3 + 520 = 550 bytes.
        size_t size = 27u + b[pos + 26];
        for (size_t i = 0; i < b[pos + 26]; ++i)
            size += b[pos + 27 + i];
        int64_t granule = 0;
        // The granule position is the 8 bytes from offset 6, least significant first, so the loop
        // starts at the top byte, offset 13.
        for (int i = 7; i >= 0; --i)
            granule = granule * 256 + b[pos + 6 + static_cast<size_t> (i)];
        pages.push_back ({ pos, size, granule });
        pos += size;
    }
    return pages;
}

// A state as the plug-in saves it, with `change` made to its tree, written to `file`.
bool writeState (const juce::File& file, const std::function<void (juce::ValueTree&)>& change = {})
{
    VeskaProcessor processor;
    // A fresh processor's parameters, at their defaults.
    auto tree = processor.apvts.copyState();
    // Both learned values are written into the tree at zero, so a change can overwrite them and an
    // unchanged state means no gain and no tilt.
    tree.setProperty ("computedGainDb", 0.0, nullptr);
    tree.setProperty ("computedTiltDb", 0.0, nullptr);
    if (change)
        change (tree);
    juce::MemoryOutputStream stream;
    // The tree's binary form, the same one the tests below read back with readFromData.
    tree.writeToStream (stream);
    return file.replaceWithData (stream.getData(), stream.getDataSize());
}

// Sets the "value" of the parameter child whose "id" matches.
void setParameter (juce::ValueTree& state, const char* id, double value)
{
    state.getChildWithProperty ("id", id).setProperty ("value", value, nullptr);
}

TEST (RenderCli, LearnsTheTargetGainAndWritesAnAlignedFileUnderTheCeiling)
{
    TempDir tmp;
    int learnStart = 0;
    // -20 LUFS over the learn window, so a -14 target needs +6 dB.
    const auto programme = programmeAt (-20.0, 6.0, learnStart);
    const auto in = tmp / "in.wav";
    ASSERT_TRUE (writeAudio (in, programme, fs, 32));

    int exitCode = -1;
    const auto report = veskaJson (
        { "render", in.getFullPathName(), (tmp / "out.wav").getFullPathName(), "--target", "-14" }, exitCode);
    ASSERT_EQ (exitCode, 0);
    const auto learn = report["learn"];
    const auto gain = static_cast<double> (learn["gainDb"]);
    // The reported start in seconds, rounded back to frames.
    const auto chosenStart = static_cast<int> (std::lround (static_cast<double> (learn["windowStartSeconds"]) * fs));
    EXPECT_EQ (chosenStart, learnStart) << "the loudest 1.5 s";
    const auto reading = meterReading (programme, fs, chosenStart, zor::host::learnWindowFrames (fs, blockSize));
    // Near 6 dB shows the scaling in programmeAt and the meter agree; the next check shows the
    // gain is exactly target minus reading.
    EXPECT_NEAR (gain, 6.0, 0.05) << "meter reads " << reading << " LUFS over the learn window";
    EXPECT_NEAR (gain, -14.0 - reading, 1e-3);

    const auto out = readAudio (tmp / "out.wav");
    ASSERT_EQ (out.samples.getNumSamples(), programme.getNumSamples());
    EXPECT_EQ (out.samples.getNumChannels(), 2);
    EXPECT_EQ (out.rate, fs);
    EXPECT_EQ (out.bits, 32);
    // A peak at lag 0 means the render removed its own delay and OUT lines up with IN.
    EXPECT_EQ (correlationPeakLag (programme, out.samples, 300), 0);

    // No --ceiling was given; the limit checked is -1 dB, about 0.891.
    const auto ceiling = std::pow (10.0f, -1.0f / 20.0f);
    // Only if the gained programme's peak passes the ceiling does the peak check below test the
    // limiter.
    ASSERT_GT (peakOf (programme) * std::pow (10.0f, static_cast<float> (gain) / 20.0f), ceiling)
        << "the limiter must have had something to do";
    // A sample peak, read as dB in the message.
    EXPECT_LE (peakOf (out.samples), ceiling)
        << "peak " << juce::Decibels::gainToDecibels (peakOf (out.samples)) << " dBFS";

    // The text report on a terminal-less stderr: the same figures, no progress bar;
    // and the picture asked for, named in the report.
    const auto text = veska ({ "render", in.getFullPathName(), (tmp / "out2.wav").getFullPathName(), "--plot",
                               (tmp / "out2.png").getFullPathName() },
                             juce::ChildProcess::wantStdErr);
    EXPECT_EQ (text.exitCode, 0) << text.output;
    // The gain to one decimal with its sign, the overs, the speed, and the picture's path after
    // its label.
    for (const auto& expected : { juce::String ("gain +") + juce::String (gain, 1) + " dB", juce::String ("overs"),
                                  juce::String ("x real time"), "picture   " + (tmp / "out2.png").getFullPathName() })
        EXPECT_TRUE (text.output.contains (expected)) << "missing '" << expected << "' in\n" << text.output;
    const auto picture = juce::ImageFileFormat::loadFrom (tmp / "out2.png");
    // The picture has the fixed size MasterPicture lays out.
    EXPECT_EQ (picture.getWidth(), zor::host::MasterPicture::width);
    EXPECT_EQ (picture.getHeight(), zor::host::MasterPicture::height);
    // No carriage return and no escape character, which a progress bar on a terminal would use.
    EXPECT_FALSE (text.output.containsAnyOf ("\r\033")) << text.output;
}

TEST (RenderCli, BadInputFailsWithTwoAndLosesNothing)
{
    const auto asRoot = ::geteuid() == 0; // root reads and writes whatever its modes say
    struct Case
    {
        const char* name;
        std::function<juce::StringArray (const TempDir&)> setUp; // returns the arguments after "render"
        const char* fragment;
        // Cases that deny access only through file modes, which root ignores.
        bool needsNonRoot = false;
    };

    // A 0.1 s file at 48 kHz, 4800 frames at 16 bits; each sample goes to one channel by the
    // parity of i.
    const auto good = [] (const juce::File& file)
    {
        juce::AudioBuffer<float> audio (2, 4800);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (i % 2, i, 0.25f * std::sin (0.05f * static_cast<float> (i)));
        return writeAudio (file, audio, fs, 16);
    };
    // Long enough for a gated loudness, as a reference needs.
    const auto audible = [] (const juce::File& file)
    {
        // One second at fs with the same sine on both channels.
        juce::AudioBuffer<float> audio (2, 48000);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                audio.setSample (ch, i, 0.25f * std::sin (0.05f * static_cast<float> (i)));
        return writeAudio (file, audio, fs, 16);
    };
    // An OUT from an earlier run; cases that pass --force write one so the folder comparison
    // catches an overwrite or a deletion.
    const auto previous = [] (const juce::File& file) { return file.replaceWithText ("the previous OUT"); };
    const auto path = [] (const juce::File& f) { return f.getFullPathName(); };
    // A good IN and a saved state with `change` made to it, with the arguments that name both.
    const auto withState = [&] (const TempDir& t, const std::function<void (juce::ValueTree&)>& change)
    {
        good (t / "in.wav");
        writeState (t / "s.state", change);
        return juce::StringArray { path (t / "in.wav"), path (t / "o.wav"), "--state-in", path (t / "s.state") };
    };
    // Written into saved states, where the render must refuse them.
    constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<double>::infinity();

    // Each case fills a fresh folder and returns the arguments after "render"; every one must be
    // refused. Many pass --force over an existing OUT, so the refusal must come before any
    // overwrite.
    const Case cases[] = {
        { "missing IN",
          [&] (const TempDir& t) {
              return juce::StringArray { path (t / "none.wav"), path (t / "o.wav") };
          },
          "no such file" },
        { "IN is a folder",
          [&] (const TempDir& t)
          {
              (t / "folder.wav").createDirectory();
              return juce::StringArray { path (t / "folder.wav"), path (t / "o.wav") };
          },
          "is a folder" },
        { "unreadable IN",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              ::chmod (path (t / "in.wav").toRawUTF8(), 0);
              // The mode is set to 0, so only a non-root run is refused for it.
              return juce::StringArray { path (t / "in.wav"), path (t / "o.wav") };
          },
          "cannot be read", true },
        { "not audio",
          [&] (const TempDir& t)
          {
              (t / "text.wav").replaceWithText ("just words, no RIFF header");
              // Even with --force the earlier OUT must survive when IN is not audio.
              previous (t / "o.wav");
              return juce::StringArray { path (t / "text.wav"), path (t / "o.wav"), "--force" };
          },
          "not a readable audio file" },
        { "unknown format",
          [&] (const TempDir& t)
          {
              (t / "data.xyz").replaceWithText ("\x01\x02\x03 not any format");
              previous (t / "o.wav");
              return juce::StringArray { path (t / "data.xyz"), path (t / "o.wav"), "--force" };
          },
          "not a readable audio file" },
        { "cut-off WAV",
          [&] (const TempDir& t)
          {
              good (t / "whole.wav");
              // The whole WAV's bytes, cut by 600 at the end, so the header promises more audio
              // than the file holds.
              juce::MemoryBlock bytes;
              (t / "whole.wav").loadFileAsData (bytes);
              (t / "cut.wav").replaceWithData (bytes.getData(), bytes.getSize() - 600);
              previous (t / "o.wav");
              return juce::StringArray { path (t / "cut.wav"), path (t / "o.wav"), "--force" };
          },
          "cut short" },
        { "cut-off FLAC",
          [&] (const TempDir& t)
          {
              juce::AudioBuffer<float> audio (2, 96000);
              for (int i = 0; i < audio.getNumSamples(); ++i)
                  for (int ch = 0; ch < 2; ++ch)
                      audio.setSample (ch, i, 0.25f * std::sin (0.01f * static_cast<float> (i * (ch + 1))));
              // 96000 frames, two seconds, with the channels at different pitches.
              writeAudio (t / "whole.flac", audio, fs, 16);
              // Only the first 16 % of the bytes are kept, by integer arithmetic on the size.
              juce::MemoryBlock bytes;
              (t / "whole.flac").loadFileAsData (bytes);
              (t / "cut.flac").replaceWithData (bytes.getData(), bytes.getSize() * 16 / 100);
              previous (t / "o.wav");
              return juce::StringArray { path (t / "cut.flac"), path (t / "o.wav"), "--force" };
          },
          "damaged: its audio stops at" },
        { "FLAC with a damaged block",
          [&] (const TempDir& t)
          {
              juce::AudioBuffer<float> audio (2, 96000);
              for (int i = 0; i < audio.getNumSamples(); ++i)
                  for (int ch = 0; ch < 2; ++ch)
                      audio.setSample (ch, i, 0.25f * std::sin (0.01f * static_cast<float> (i * (ch + 1))));
              writeAudio (t / "hit.flac", audio, fs, 16);
              juce::MemoryBlock bytes;
              (t / "hit.flac").loadFileAsData (bytes);
              // Flips bits in the middle byte of the file, inside the audio, so the file still
              // opens but a block is damaged.
              bytes[bytes.getSize() / 2] = static_cast<char> (bytes[bytes.getSize() / 2] ^ 0x5a);
              (t / "hit.flac").replaceWithData (bytes.getData(), bytes.getSize());
              previous (t / "o.wav");
              return juce::StringArray { path (t / "hit.flac"), path (t / "o.wav"), "--force" };
          },
          "damaged:" },
        { "three channels",
          [&] (const TempDir& t)
          {
              juce::AudioBuffer<float> audio (3, 4800);
              // Three silent channels, so only the channel count can cause the refusal.
              audio.clear();
              writeAudio (t / "three.wav", audio, fs, 16);
              previous (t / "o.wav");
              return juce::StringArray { path (t / "three.wav"), path (t / "o.wav"), "--force" };
          },
          "mono or stereo only" },
        { "zero frames",
          [&] (const TempDir& t)
          {
              // A valid file of two channels and no frames.
              writeAudio (t / "empty.wav", juce::AudioBuffer<float> (2, 0), fs, 16);
              previous (t / "o.wav");
              return juce::StringArray { path (t / "empty.wav"), path (t / "o.wav"), "--force" };
          },
          "0 frames" },
        { "OUT is IN",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              // OUT and IN are the same path; --force must not allow it.
              return juce::StringArray { path (t / "in.wav"), path (t / "in.wav"), "--force" };
          },
          "same file as the input" },
        { "OUT links to IN",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              (t / "in.wav").createSymbolicLink (t / "link.wav", true);
              // link.wav is a symbolic link to in.wav, so OUT reaches IN through the link.
              return juce::StringArray { path (t / "in.wav"), path (t / "link.wav"), "--force" };
          },
          "same file as the input" },
        { "OUT exists",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              previous (t / "o.wav");
              // No --force, so an existing OUT is refused.
              return juce::StringArray { path (t / "in.wav"), path (t / "o.wav") };
          },
          "already exists" },
        { "OUT's folder missing",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              return juce::StringArray { path (t / "in.wav"), path (t / "nowhere/o.wav") };
          },
          "no such folder" },
        { "OUT's folder is a file",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              // OUT's folder is in.wav, which is a file.
              return juce::StringArray { path (t / "in.wav"), path (t / "in.wav/o.wav") };
          },
          "is not a folder" },
        { "OUT's folder not writable",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              (t / "locked").createDirectory();
              ::chmod (path (t / "locked").toRawUTF8(), 0555);
              // Mode 0555 lets the folder be read and entered but not written, except by root.
              return juce::StringArray { path (t / "in.wav"), path (t / "locked/o.wav") };
          },
          "not writable", true },
        { "unknown OUT format",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              // An extension the writer has no format for.
              return juce::StringArray { path (t / "in.wav"), path (t / "o.mp3") };
          },
          "unknown output format" },
        { "learn-at past the end",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              previous (t / "o.wav");
              // Learning 5 s in, though the file lasts 0.1 s.
              return juce::StringArray { path (t / "in.wav"), path (t / "o.wav"), "--force", "--learn-at", "5" };
          },
          "past its end" },
        { "state that is not one",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              (t / "s.state").replaceWithText ("PARAMETERS but not a tree");
              // Plain text where the binary tree of a saved state is expected.
              return juce::StringArray { path (t / "in.wav"), path (t / "o.wav"), "--state-in", path (t / "s.state") };
          },
          "not a state saved by this plug-in" },
        { "preset name with a path",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              // A name that would climb out of the preset folder must be refused.
              return juce::StringArray { path (t / "in.wav"), path (t / "o.wav"), "--preset-name", "../../evil" };
          },
          "--preset-name takes a plain name" },
        { "preset on the saved state",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              // The saved state and the preset share one path.
              return juce::StringArray { path (t / "in.wav"),      path (t / "o.wav"), "--state-out",
                                         path (t / "p.vstpreset"), "--preset-out",     path (t / "p.vstpreset") };
          },
          "cannot hold both" },
        { "bad clamp guard",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              // A word where a number is expected.
              return juce::StringArray { path (t / "in.wav"), path (t / "o.wav"), "--clamp-guard", "much" };
          },
          "--clamp-guard takes" },
        { "memory below nothing",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              // A memory limit below zero.
              return juce::StringArray { path (t / "in.wav"), path (t / "o.wav"), "--memory", "-1" };
          },
          "--memory takes" },
        { "bad target",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              // -13 is refused, while -9 and -14 are accepted elsewhere in these tests.
              return juce::StringArray { path (t / "in.wav"), path (t / "o.wav"), "--target", "-13" };
          },
          "--target takes" },
        { "picture on OUT",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              // The picture's name ends in .wav and is also OUT's.
              return juce::StringArray { path (t / "in.wav"), path (t / "o.png.wav"), "--plot",
                                         path (t / "o.png.wav") };
          },
          "--plot writes a PNG" },
        { "picture on the saved state",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              // The saved state and the picture share one path.
              return juce::StringArray { path (t / "in.wav"), path (t / "o.wav"), "--state-out",
                                         path (t / "p.png"),  "--plot",           path (t / "p.png") };
          },
          "cannot hold both the picture" },
        { "picture's folder not writable",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              (t / "locked").createDirectory();
              ::chmod (path (t / "locked").toRawUTF8(), 0555);
              // The picture goes into the locked folder; as before, root can still write there.
              return juce::StringArray { path (t / "in.wav"), path (t / "o.wav"), "--plot", path (t / "locked/p.png") };
          },
          "not writable", true },
        { "picture's folder missing",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              return juce::StringArray { path (t / "in.wav"), path (t / "o.wav"), "--plot",
                                         path (t / "nowhere/p.png") };
          },
          "no such folder" },
        { "picture of a batch",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              (t / "out").createDirectory();
              // A batch has many OUTs, so a single picture is refused.
              return juce::StringArray { "--out-dir", path (t / "out"), path (t / "in.wav"), "--plot",
                                         path (t / "p.png") };
          },
          "cannot be used with --out-dir" },
        { "IN is a FIFO",
          [&] (const TempDir& t)
          {
              ::mkfifo (path (t / "x.wav").toRawUTF8(), 0600);
              // Opening a FIFO for reading blocks until a writer appears, so the program must tell
              // its kind before opening it.
              return juce::StringArray { path (t / "x.wav"), path (t / "o.wav") };
          },
          "is a named pipe (FIFO), not a file" },
        { "saved state is a FIFO",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              ::mkfifo (path (t / "s.state").toRawUTF8(), 0600);
              // The same for the saved state read with --state-in.
              return juce::StringArray { path (t / "in.wav"), path (t / "o.wav"), "--state-in", path (t / "s.state") };
          },
          "is a named pipe (FIFO), not a file" },
        { "IN is a loop of symbolic links",
          [&] (const TempDir& t)
          {
              (t / "a.wav").createSymbolicLink (t / "b.wav", true);
              (t / "b.wav").createSymbolicLink (t / "a.wav", true);
              // a.wav and b.wav point at each other, so resolving either never reaches a file.
              return juce::StringArray { path (t / "a.wav"), path (t / "o.wav") };
          },
          "a loop of symbolic links" },
        { "65535 channels",
          [&] (const TempDir& t)
          {
              RawWav wav;
              // A header declaring 65535 channels with no audio; the message must name the count.
              wav.channels = 65535;
              const auto bytes = wav.bytes ({}, 16);
              (t / "many.wav").replaceWithData (bytes.getData(), bytes.getSize());
              return juce::StringArray { path (t / "many.wav"), path (t / "o.wav") };
          },
          "many.wav: 65535 channels: mono or stereo only" },
        { "AIFF declaring more frames than a signed count holds",
          [&] (const TempDir& t)
          {
              // COMM: 2 channels, 4 000 000 000 frames, 16 bits, 44.1 kHz; then 64 bytes of audio.
              juce::MemoryOutputStream aiff;
              aiff.write ("FORM", 4);
              // Covers the 4-byte form type, COMM's 8-byte header and 18-byte body, SSND's 8-byte
              // header with its 8 bytes of offset and block size, and 64 bytes of audio.
              aiff.writeIntBigEndian (4 + 26 + 16 + 64);
              aiff.write ("AIFFCOMM", 8);
              aiff.writeIntBigEndian (18);
              aiff.writeShortBigEndian (2);
              // The cast keeps the 32-bit pattern, so a reader taking the field as unsigned sees 4
              // 000 000 000 and one taking it as signed sees a negative count.
              aiff.writeIntBigEndian (static_cast<int> (4000000000u));
              aiff.writeShortBigEndian (16);
              aiff.write ("\x40\x0e\xac\x44\0\0\0\0\0\0", 10);
              aiff.write ("SSND", 4);
              aiff.writeIntBigEndian (8 + 64);
              // Offset and block size of zero, then 64 bytes of silence: 16 frames of two 16-bit
              // channels.
              aiff.writeRepeatedByte (0, 8 + 64);
              (t / "huge.aiff").replaceWithData (aiff.getData(), aiff.getDataSize());
              return juce::StringArray { path (t / "huge.aiff"), path (t / "o.wav") };
          },
          "its header declares 4000000000 frames, more than the file holds" },
        { "a rate the plug-in cannot render at",
          [&] (const TempDir& t)
          {
              RawWav wav;
              wav.rate = 6000;
              // 12000 codes, one second of two channels at 6000 Hz, below the 8000 Hz the message
              // gives as the lowest rate.
              const auto bytes = wav.bytes (std::vector<int32_t> (2 * 6000, 1000), 16);
              (t / "low.wav").replaceWithData (bytes.getData(), bytes.getSize());
              return juce::StringArray { path (t / "low.wav"), path (t / "o.wav") };
          },
          "low.wav: sample rate 6000 Hz: veska renders 8000 to 768000 Hz" },
        { "preset not named .vstpreset",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              // The preset's name must end in .vstpreset.
              return juce::StringArray { path (t / "in.wav"), path (t / "o.wav"), "--preset-out", path (t / "p.txt") };
          },
          "--preset-out writes a VST3 preset; give a file name ending in .vstpreset" },
        { "--format against OUT's extension",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              // OUT's .wav against --format flac.
              return juce::StringArray { path (t / "in.wav"), path (t / "o.wav"), "--format", "flac" };
          },
          "--format flac disagrees with OUT's name" },
        { "unknown --format",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              (t / "out").createDirectory();
              // With --out-dir no OUT is named, so the format word itself is checked.
              return juce::StringArray { "--out-dir", path (t / "out"), path (t / "in.wav"), "--format", "mp3" };
          },
          "--format takes wav, flac, aiff or ogg, not 'mp3'" },
        { "OUT a link to a missing file",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              (t / "nowhere/missing.wav").createSymbolicLink (t / "o.wav", true);
              // o.wav is a link to a file in a folder that does not exist; --force must not write
              // through it.
              return juce::StringArray { path (t / "in.wav"), path (t / "o.wav"), "--force" };
          },
          "o.wav: is a symbolic link to a missing file" },
        { "saved state a link to a missing file",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              (t / "missing.state").createSymbolicLink (t / "s.state", true);
              // The same dangling link for the state the render would write.
              return juce::StringArray { path (t / "in.wav"), path (t / "o.wav"), "--state-out", path (t / "s.state") };
          },
          "s.state: is a symbolic link to a missing file" },
        { "picture's name too long",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              // 252 letters plus ".png" make a 256-byte name, the count the message must give.
              return juce::StringArray { path (t / "in.wav"), path (t / "o.wav"), "--plot",
                                         path (t / (juce::String::repeatedString ("p", 252) + ".png")) };
          },
          ".png: name too long (256 bytes" },
        { "saved state's name too long",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              // A 300-byte name for the saved state.
              return juce::StringArray { path (t / "in.wav"), path (t / "o.wav"), "--state-out",
                                         path (t / juce::String::repeatedString ("s", 300)) };
          },
          "name too long (300 bytes" },
        { "chained Ogg, stereo then mono",
          [&] (const TempDir& t)
          {
              // A stereo stream followed by a mono one in the same file.
              writeChain (t / "chain.ogg", { oggBytes (t / "a.ogg", 2, fs, 1.0), oggBytes (t / "b.ogg", 1, fs, 1.0) });
              previous (t / "o.wav");
              return juce::StringArray { path (t / "chain.ogg"), path (t / "o.wav"), "--force" };
          },
          "its second Ogg stream, from 1.00 s, is mono after stereo" },
        { "chained Ogg, the rate halves",
          [&] (const TempDir& t)
          {
              // Two stereo streams, the second at half the first's rate.
              writeChain (t / "chain.ogg",
                          { oggBytes (t / "a.ogg", 2, 44100.0, 1.0), oggBytes (t / "b.ogg", 2, 22050.0, 1.0) });
              previous (t / "o.wav");
              return juce::StringArray { path (t / "chain.ogg"), path (t / "o.wav"), "--force" };
          },
          "is at 22050 Hz after 44100 Hz" },
        { "Ogg chained to itself",
          [&] (const TempDir& t)
          {
              const auto once = oggBytes (t / "a.ogg", 2, fs, 1.0);
              // The same link twice, so the second stream repeats the first's serial number.
              writeChain (t / "twice.ogg", { once, once });
              previous (t / "o.wav");
              return juce::StringArray { path (t / "twice.ogg"), path (t / "o.wav"), "--force" };
          },
          "has the serial number of the one before it" },
        { "Ogg granule position past 2^32",
          [&] (const TempDir& t)
          {
              // Two seconds, so the last page holds a positive granule to overwrite.
              auto bytes = oggBytes (t / "a.ogg", 2, fs, 2.0);
              const auto last = oggPages (bytes).back();
              auto* page = static_cast<unsigned char*> (bytes.getData()) + last.offset;
              for (int i = 0; i < 8; ++i)
                  page[6 + i] = i == 4 ? 1 : 0; // 2^32, which JUCE's reader cuts to 32 bits: 0 frames
              // The header is 27 bytes plus one lacing byte per segment.
              const auto headerLength = 27 + page[26];
              // Wraps the edited page for libogg so ogg_page_checksum_set recomputes its CRC in
              // place and only the granule position is changed.
              ogg_page sealed { page, headerLength, page + headerLength, static_cast<long> (last.size) - headerLength };
              ogg_page_checksum_set (&sealed);
              (t / "long.ogg").replaceWithData (bytes.getData(), bytes.getSize());
              previous (t / "o.wav");
              return juce::StringArray { path (t / "long.ogg"), path (t / "o.wav"), "--force" };
          },
          "damaged: its Ogg page after" },
        { "state is a device",
          [&] (const TempDir& t) {
              good (t / "in.wav");
              // A character device, not a file.
              return juce::StringArray { path (t / "in.wav"), path (t / "o.wav"), "--state-in", "/dev/zero" };
          },
          "/dev/zero: is a device, not a file" },
        { "state is a folder",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              (t / "s.state").createDirectory();
              return juce::StringArray { path (t / "in.wav"), path (t / "o.wav"), "--state-in", path (t / "s.state") };
          },
          "is a folder" },
        { "state larger than any",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              // 1 MiB and one byte of zeros, one byte over the limit in the message.
              juce::MemoryBlock big ((1 << 20) + 1, true);
              (t / "s.state").replaceWithData (big.getData(), big.getSize());
              return juce::StringArray { path (t / "in.wav"), path (t / "o.wav"), "--state-in", path (t / "s.state") };
          },
          "s.state: 1048577 bytes is too large for a saved state (at most 1 MiB)" },
        { "state of another kind",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              juce::MemoryOutputStream stream;
              // A valid tree of another type, so the refusal rests on its type alone.
              juce::ValueTree ("SOMETHING_ELSE").writeToStream (stream);
              (t / "s.state").replaceWithData (stream.getData(), stream.getDataSize());
              return juce::StringArray { path (t / "in.wav"), path (t / "o.wav"), "--state-in", path (t / "s.state") };
          },
          "not a state saved by this plug-in" },
        { "state's learned gain NaN",
          [&] (const TempDir& t)
          { return withState (t, [&] (juce::ValueTree& s) { s.setProperty ("computedGainDb", nan, nullptr); }); },
          "s.state: its learned gain is not a number; not a usable saved state" },
        { "state's learned tilt infinite",
          [&] (const TempDir& t)
          { return withState (t, [&] (juce::ValueTree& s) { s.setProperty ("computedTiltDb", -inf, nullptr); }); },
          "its learned tilt is infinite" },
        { "state's ceiling infinite",
          [&] (const TempDir& t) { return withState (t, [&] (juce::ValueTree& s) { setParameter (s, "ceiling", inf); }); },
          "its \"ceiling\" value is infinite" },
        { "state's intensity NaN",
          [&] (const TempDir& t)
          { return withState (t, [&] (juce::ValueTree& s) { setParameter (s, "intensity", nan); }); },
          "its \"intensity\" value is not a number" },
        { "missing REF",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              // REF named but never written.
              return juce::StringArray { path (t / "in.wav"), path (t / "o.wav"), "--reference", path (t / "r.wav") };
          },
          "r.wav: no such file" },
        { "silent REF with --out-dir",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              // Two seconds of silence have no gated loudness, even in a batch.
              juce::AudioBuffer<float> silence (2, 96000);
              silence.clear();
              writeAudio (t / "r.wav", silence, fs, 16);
              return juce::StringArray { "--out-dir", path (t / "outs"), path (t / "in.wav"), "--reference",
                                         path (t / "r.wav") };
          },
          "r.wav: has no loudness to master toward" },
        { "cut-off REF",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              good (t / "whole.wav");
              // A REF cut by 600 bytes, as the cut WAV above.
              juce::MemoryBlock bytes;
              (t / "whole.wav").loadFileAsData (bytes);
              (t / "r.wav").replaceWithData (bytes.getData(), bytes.getSize() - 600);
              return juce::StringArray { path (t / "in.wav"), path (t / "o.wav"), "--reference", path (t / "r.wav") };
          },
          "r.wav: cut short" },
        { "REF of six channels",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              // Six silent channels in REF.
              juce::AudioBuffer<float> audio (6, 4800);
              audio.clear();
              writeAudio (t / "r.wav", audio, fs, 16);
              return juce::StringArray { path (t / "in.wav"), path (t / "o.wav"), "--reference", path (t / "r.wav") };
          },
          "r.wav: 6 channels: mono or stereo only" },
        { "REF is IN",
          [&] (const TempDir& t)
          {
              // The REF cases use the one-second `audible` file, so a REF otherwise usable is
              // refused only for naming another of the run's files.
              audible (t / "in.wav");
              return juce::StringArray { path (t / "in.wav"), path (t / "o.wav"), "--reference", path (t / "in.wav") };
          },
          "in.wav: is the same file as the input" },
        { "REF links to IN",
          [&] (const TempDir& t)
          {
              audible (t / "in.wav");
              (t / "in.wav").createSymbolicLink (t / "r.wav", true);
              return juce::StringArray { path (t / "in.wav"), path (t / "o.wav"), "--reference", path (t / "r.wav") };
          },
          "r.wav: is the same file as the input" },
        { "REF is OUT, even with --force",
          [&] (const TempDir& t)
          {
              audible (t / "in.wav");
              audible (t / "r.wav");
              // REF is also OUT, and --force does not allow it.
              return juce::StringArray { path (t / "in.wav"), path (t / "r.wav"), "--force", "--reference",
                                         path (t / "r.wav") };
          },
          "r.wav: is the same file as the output" },
        { "REF is the saved state's file",
          [&] (const TempDir& t)
          {
              audible (t / "in.wav");
              audible (t / "r.wav");
              // REF is the file --state-out would write.
              return juce::StringArray { path (t / "in.wav"), path (t / "o.wav"), "--force",         "--state-out",
                                         path (t / "r.wav"),  "--reference",      path (t / "r.wav") };
          },
          "r.wav: is the same file as a file the render writes" },
        { "--tone beside --reference",
          [&] (const TempDir& t)
          {
              audible (t / "in.wav");
              audible (t / "r.wav");
              // A tone and a reference would both set the balance.
              return juce::StringArray { path (t / "in.wav"), path (t / "o.wav"), "--tone", "bright",
                                         "--reference",       path (t / "r.wav") };
          },
          "--tone and --reference both set the tonal balance" },
        { "work list missing",
          [&] (const TempDir& t) {
              // A work list that does not exist.
              return juce::StringArray { "--out-dir", path (t / "out"), "--list", path (t / "list.txt") };
          },
          "list.txt: no such file" },
        { "work list is a FIFO",
          [&] (const TempDir& t)
          {
              ::mkfifo (path (t / "list.txt").toRawUTF8(), 0600);
              // The list is read with --list; a FIFO is refused as with IN.
              return juce::StringArray { "--out-dir", path (t / "out"), "--list", path (t / "list.txt") };
          },
          "list.txt: is a named pipe (FIFO), not a file" },
        { "work list is a folder",
          [&] (const TempDir& t)
          {
              (t / "list").createDirectory();
              return juce::StringArray { "--out-dir", path (t / "out"), "--list", path (t / "list") };
          },
          "list: is a folder, not a file" },
        { "work list of comments only",
          [&] (const TempDir& t)
          {
              (t / "list.txt").replaceWithText ("# to do\n\n");
              // Only a comment and a blank line, which list no files.
              return juce::StringArray { "--out-dir", path (t / "out"), "--list", path (t / "list.txt") };
          },
          "list.txt: lists no files" },
        { "work list's OUT climbs out of --out-dir",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              (t / "list.txt").replaceWithText (path (t / "in.wav") + "\n" + path (t / "in.wav") + "\t../o.wav\n");
              return juce::StringArray { "--out-dir", path (t / "out"), "--list", path (t / "list.txt") };
          },
          "list.txt: line 2: OUT '../o.wav' has a '..' in it" },
        { "work list's OUT against --format",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              (t / "list.txt").replaceWithText (path (t / "in.wav") + "\tx.wav\n");
              // The OUT after the tab disagrees with --format.
              return juce::StringArray { "--out-dir", path (t / "out"), "--list", path (t / "list.txt"), "--format",
                                         "flac" };
          },
          "list.txt: line 1: --format flac disagrees with OUT's name 'x.wav'" },
        { "shard past the count",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              // K must be below N.
              return juce::StringArray { "--out-dir", path (t / "out"), path (t / "in.wav"), "--shard", "3/2" };
          },
          "--shard takes K/N, whole numbers with 0 <= K < N" },
        { "--list without --out-dir",
          [&] (const TempDir& t)
          {
              (t / "list.txt").replaceWithText ("in.wav\n");
              return juce::StringArray { "--list", path (t / "list.txt") };
          },
          "--list needs --out-dir" },
        { "--list beside IN files",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              (t / "list.txt").replaceWithText (path (t / "in.wav") + "\n");
              // IN files and --list at once.
              return juce::StringArray { "--out-dir", path (t / "out"), "--list", path (t / "list.txt"),
                                         path (t / "in.wav") };
          },
          "give IN files or --list, not both" },
        { "--skip-existing beside --force",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              previous (t / "o.wav");
              // The two options ask opposite things of an existing OUT.
              return juce::StringArray { path (t / "in.wav"), path (t / "o.wav"), "--skip-existing", "--force" };
          },
          "--skip-existing leaves an existing OUT alone and --force overwrites it" },
        { "--results without --out-dir",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              // --results keeps its files under --out-dir, which is missing here.
              return juce::StringArray { path (t / "in.wav"), path (t / "o.wav"), "--results", path (t / "r") };
          },
          "--results keeps one file per OUT under --out-dir" },
        { "too many jobs",
          [&] (const TempDir& t)
          {
              good (t / "in.wav");
              // One above the largest count allowed.
              return juce::StringArray { "--out-dir", path (t / "out"), path (t / "in.wav"), "--jobs", "65" };
          },
          "--jobs takes a whole number from 1 to 64, not '65'" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Cases that rest on file modes prove nothing as root and are skipped.
        if (c.needsNonRoot && asRoot)
            continue;
        TempDir tmp;
        auto args = c.setUp (tmp);
        // contents maps each file under the folder to its bytes, so any change can be seen.
        const auto before = contents (tmp.dir);
        args.insert (0, "render");
        const auto run = veska (args);

        // Refused input exits with 2.
        EXPECT_EQ (run.exitCode, 2) << run.output;
        EXPECT_TRUE (run.output.contains (c.fragment)) << run.output;
        // After trimming the end there may be no newline: the message is one line.
        EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << "one line: " << run.output;
        // The folder must match byte for byte what setUp left, so no file written, removed or left
        // half-written passes.
        EXPECT_TRUE (before == contents (tmp.dir)) << "files changed, appeared or vanished; output: " << run.output;
    }
}

// An Ogg stream that stops without its last page still plays, so it is rendered, with a warning.
TEST (RenderCli, CutOffOggIsRenderedWithAWarning)
{
    TempDir tmp;
    int start = 0;
    // Three seconds of the demo at -20 LUFS, written as Ogg.
    ASSERT_TRUE (writeAudio (tmp / "whole.ogg", programmeAt (-20.0, 3.0, start), fs, 16));
    juce::MemoryBlock bytes;
    ASSERT_TRUE ((tmp / "whole.ogg").loadFileAsData (bytes));
    // Only the first two thirds of the bytes, so the stream ends without its last page.
    ASSERT_TRUE ((tmp / "cut.ogg").replaceWithData (bytes.getData(), bytes.getSize() * 2 / 3));

    for (const auto* name : { "whole.ogg", "cut.ogg" })
    {
        SCOPED_TRACE (name);
        int exitCode = -1;
        const auto report = veskaJson (
            { "render", (tmp / name).getFullPathName(), (tmp / (juce::String (name) + ".wav")).getFullPathName() },
            exitCode);
        EXPECT_EQ (exitCode, 0);
        // The warning appears for the cut file and for no other.
        EXPECT_EQ (juce::JSON::toString (report["warnings"]).contains ("may have been cut short"),
                   juce::String (name) == "cut.ogg")
            << juce::JSON::toString (report["warnings"]);
    }
}

// WAVs JUCE's reader takes at their container's width, or not at all, render every
// frame they hold, and the report names the depth as the file holds it: 32-bit
// integer samples come out as 32-bit float.
TEST (RenderCli, ReadsEveryFrameOfUnusualWavsAndNamesTheirDepth)
{
    // Written as the size fields of the streamed case, which gives sizes it does not know.
    constexpr uint32_t unknown = 0xffffffffu;
    struct Case
    {
        const char* name;
        RawWav wav;
        int depth;
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        { "12 in 16", { 2, 48000, 16, 12, 0, {}, {} }, 12, "WAV 12-bit", "WAV 16-bit" },
        { "24 in 32, extensible", { 2, 48000, 32, 24, 24, {}, {} }, 24, "WAV 24-bit", "WAV 24-bit" },
        { "32-bit integer", { 2, 48000, 32, 32, 0, {}, {} }, 32, "WAV 32-bit integer", "WAV 32-bit float" },
        { "streamed", { 2, 48000, 16, 16, 0, unknown, unknown }, 16, "WAV 16-bit", "WAV 16-bit" },
    };
    constexpr int frames = 24000;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempDir tmp;
        std::vector<int32_t> codes;
        // A quarter of full scale at each depth: 0.25 × 2^11 = 512 for 12 bits.
        const auto scale = std::ldexp (0.25, c.depth - 1);
        // 24000 frames, half a second, with the second channel at twice the first's pitch.
        for (int i = 0; i < frames; ++i)
            for (int ch = 0; ch < 2; ++ch)
                codes.push_back (static_cast<int32_t> (scale * std::sin (0.05 * i * (ch + 1))));
        const auto bytes = c.wav.bytes (codes, c.depth);
        ASSERT_TRUE ((tmp / "in.wav").replaceWithData (bytes.getData(), bytes.getSize()));

        int exitCode = -1;
        const auto report = veskaJson (
            { "render", (tmp / "in.wav").getFullPathName(), (tmp / "out.wav").getFullPathName() }, exitCode);
        ASSERT_EQ (exitCode, 0);
        EXPECT_EQ (report["inputFormat"].toString(), c.in);
        EXPECT_EQ (report["outputFormat"].toString(), c.out);
        // Every frame the file holds comes out.
        EXPECT_EQ (readAudio (tmp / "out.wav").samples.getNumSamples(), frames);
        // Over -30 LUFS shows the codes were read at their real scale and heard as sound.
        EXPECT_GT (static_cast<double> (report["inputLoudness"]["integratedLufs"]), -30.0) << "read as sound";
    }
}

// Chained streams that agree are rendered whole; a damaged page is rendered
// through, with a warning that says where and what was lost.
TEST (RenderCli, OggThatStillPlaysIsRenderedWithWhatItLost)
{
    TempDir tmp;
    // Two seconds, then one second, both stereo at fs: a chain whose links agree.
    const auto first = oggBytes (tmp / "a.ogg", 2, fs, 2.0), second = oggBytes (tmp / "b.ogg", 2, fs, 1.0);
    ASSERT_TRUE (writeChain (tmp / "chain.ogg", { first, second }));

    // Six seconds, so the middle page is well inside the audio.
    auto hit = oggBytes (tmp / "a.ogg", 2, fs, 6.0);
    const auto pages = oggPages (hit);
    const auto m = pages.size() / 2;
    // The page before the damaged one must end after the start, so the warning's time is
    // meaningful.
    ASSERT_GT (pages[m - 1].granule, 0);
    // Flips bits in the middle of page m, so its checksum fails.
    hit[pages[m].offset + pages[m].size / 2] = static_cast<char> (hit[pages[m].offset + pages[m].size / 2] ^ 0x5a);
    ASSERT_TRUE ((tmp / "hit.ogg").replaceWithData (hit.getData(), hit.getSize()));
    char at[32];
    // The warning places the damage at the end of the page before it, in seconds: a granule of
    // 144000 at 48 kHz gives "3.00 s".
    std::snprintf (at, sizeof (at), "%.2f s", static_cast<double> (pages[m - 1].granule) / fs);

    struct Case
    {
        const char* name;
        int frames;
        juce::String warning; // about the Ogg file; empty where there is none
    };
    // The chain renders its full 3 s with no warning; the damaged file renders its full 6 s with
    // one.
    const Case cases[] = {
        { "chain.ogg", static_cast<int> (3.0 * fs), {} },
        { "hit.ogg", static_cast<int> (6.0 * fs),
          "its Ogg page at " + juce::String (at) + " is damaged (checksum): from there to " },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        int exitCode = -1;
        const auto out = tmp / (juce::String (c.name) + ".wav");
        const auto report = veskaJson ({ "render", (tmp / c.name).getFullPathName(), out.getFullPathName() }, exitCode);
        EXPECT_EQ (exitCode, 0);
        EXPECT_EQ (readAudio (out).samples.getNumSamples(), c.frames);
        const auto warnings = juce::JSON::toString (report["warnings"]);
        // Only the damaged file's warnings mention Ogg.
        EXPECT_EQ (warnings.contains ("Ogg"), c.warning.isNotEmpty()) << warnings;
        // An empty warning is always contained, so for the chain only the line above checks
        // anything.
        EXPECT_TRUE (warnings.contains (c.warning)) << warnings;
    }
}

// A chained Ogg file veska refuses fails its own entry of a batch, not the batch.
TEST (RenderCli, OutDirRendersTheOthersPastARefusedChainedOgg)
{
    TempDir tmp;
    ASSERT_TRUE (
        writeChain (tmp / "chain.ogg", { oggBytes (tmp / "a.ogg", 2, fs, 1.0), oggBytes (tmp / "b.ogg", 1, fs, 1.0) }));
    juce::StringArray args { "render", "--out-dir", (tmp / "out").getFullPathName() };
    // Four good files in three formats.
    const char* const good[] = { "one.wav", "two.ogg", "three.flac", "four.wav" };
    int start = 0;
    const auto programme = programmeAt (-18.0, 2.0, start);
    for (const auto* name : good)
    {
        ASSERT_TRUE (writeAudio (tmp / name, programme, fs, 16));
        args.add ((tmp / name).getFullPathName());
        // The chain is put after two.ogg, so its entry is third and its report is reports[2].
        if (juce::String (name) == "two.ogg")
            args.add ((tmp / "chain.ogg").getFullPathName());
    }

    int exitCode = -1;
    const auto reports = veskaJson (args, exitCode);
    // One failed entry makes the whole run exit with 2.
    EXPECT_EQ (exitCode, 2);
    // One report for each of the five entries, in order.
    ASSERT_EQ (reports.size(), 5) << juce::JSON::toString (reports);
    EXPECT_TRUE (
        reports[2]["error"].toString().contains ((tmp / "chain.ogg").getFullPathName() + ": its second Ogg stream"))
        << juce::JSON::toString (reports[2]);
    for (const auto* name : good)
        EXPECT_EQ (readAudio (tmp.dir.getChildFile ("out").getChildFile (name)).samples.getNumSamples(),
                   programme.getNumSamples())
            << name;
    // The refused entry writes no OUT.
    EXPECT_FALSE ((tmp / "out/chain.ogg").exists());
}

// One learn, one render is what the command did before it learned to reach the
// target: the library's learn, restore and render, sample for sample, in the
// plug-in's own limiter mode unless --limiter names one; and the first of the
// whole-file passes in that mode is that same render, as the estimate's first
// prediction is at that gain. The passes run in true-peak mode unless
// --limiter says otherwise.
TEST (RenderCli, SingleLearnIsTheLearnedRenderAndTheFirstPass)
{
    // The demo at -20 LUFS over its learn window, four seconds long.
    TempDir tmp;
    int start = 0;
    const auto programme = programmeAt (-20.0, 4.0, start);
    ASSERT_TRUE (writeAudio (tmp / "in.wav", programme, fs, 32));
    const auto p = [&] (const juce::String& name) { return (tmp / name).getFullPathName(); };

    struct Case
    {
        juce::StringArray options;
        int limiter; // the mode both renders run in
    };
    // No --limiter, the two-word form, and the "--limiter=classic" form with an equals sign.
    const Case cases[] = {
        { {}, zor::product::classicLimiter },
        { { "--limiter", "true-peak" }, zor::product::truePeakLimiter },
        { { "--limiter=classic" }, zor::product::classicLimiter },
    };
    for (const auto& c : cases)
    {
        const auto mode = zor::product::limiterModes[static_cast<size_t> (c.limiter)].word;
        SCOPED_TRACE (c.options.joinIntoString (" "));
        // Each case writes files under its own name, the default case under "default".
        const auto name = c.options.isEmpty() ? juce::String ("default") : mode;
        int exitCode = -1;
        juce::StringArray singleArgs { "render",         p ("in.wav"), p (name + "-single.wav"),
                                       "--single-learn", "--target",   "loud" };
        singleArgs.addArray (c.options);
        const auto single = veskaJson (singleArgs, exitCode);
        ASSERT_EQ (exitCode, 0);
        EXPECT_EQ (static_cast<int> (single["master"]["passes"]), 1);
        EXPECT_EQ (single["master"]["stopReason"].toString(), "one learn, one render");
        EXPECT_EQ (single["settings"]["limiter"].toString(), mode);
        // Whole-file passes alone start from the learned gain; the estimate's first prediction does.
        juce::StringArray loopedArgs { "render", p ("in.wav"), p (name + "-looped.wav"), "--target", "loud",
                                       "--full-passes" };
        // With --full-passes only whole-file passes run, and the first starts at the learned gain.
        loopedArgs.addArray (c.options);
        const auto looped = veskaJson (loopedArgs, exitCode);
        ASSERT_EQ (exitCode, 0);
        // With no --limiter the passes use true-peak, while the single learn used the plug-in's
        // classic mode.
        EXPECT_EQ (looped["settings"]["limiter"].toString(),
                   c.options.isEmpty() ? juce::String ("true-peak") : juce::String (mode));

        zor::host::RenderSettings settings;
        settings.targetIndex = 2;
        // The learner takes the settings' block size; the renderer below takes this file's block
        // size.
        auto learner = zor::host::OfflineInstance::linkedIn (2, fs, settings.blockSize);
        learner->apply (settings);
        // A learn from the same start the programme was scaled at, giving a state and a gain.
        const auto learned = learner->learn (programme, start);
        // Without --limiter the render keeps the mode in the learned state.
        if (! c.options.isEmpty())
            settings.limiterIndex = c.limiter;
        auto renderer = zor::host::OfflineInstance::linkedIn (2, fs, blockSize);
        // The state goes in first, then the settings over it, then bypass goes off; the render
        // must follow in that order to match the command's.
        renderer->restoreState (learned.state);
        renderer->apply (settings);
        renderer->switchBypassOff();
        auto expected = programme;
        // Rendered in place into the copy.
        renderer->render (expected);

        const auto out = readAudio (tmp / (name + "-single.wav"));
        ASSERT_EQ (out.samples.getNumSamples(), expected.getNumSamples());
        int differing = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < expected.getNumSamples(); ++i)
                differing += out.samples.getSample (ch, i) != expected.getSample (ch, i) ? 1 : 0;
        // The single-learn OUT must equal the library's render in every sample.
        EXPECT_EQ (differing, 0);

        const auto first = looped["master"]["passList"][0];
        // The first whole-file pass runs at exactly the learned gain.
        EXPECT_EQ (static_cast<double> (first["gainDb"]), static_cast<double> (learned.gainDb));
        juce::StringArray estimatedArgs { "render", p ("in.wav"), p (name + "-estimated.wav"), "--target", "loud" };
        estimatedArgs.addArray (c.options);
        const auto estimated = veskaJson (estimatedArgs, exitCode);
        ASSERT_EQ (exitCode, 0);
        // The estimate's first prediction also uses the learned gain.
        EXPECT_EQ (static_cast<double> (estimated["master"]["estimateList"][0]["gainDb"]),
                   static_cast<double> (learned.gainDb));
        // Only when --limiter names one mode do the single render and the passes share it, so only
        // then must their loudness agree.
        if (! c.options.isEmpty())
        {
            EXPECT_EQ (static_cast<double> (first["integratedLufs"]),
                       static_cast<double> (single["outputLoudness"]["integratedLufs"]));
        }
    }
}

// The report's limiter figures against the true peak libebur128 reads on IN: at no
// intensity the chain is the limiter alone, so where IN's true peak stands d dB
// over the ceiling the limiter reduces by about d dB, for as long as it stands there;
// the picture draws each reduction at its time.
TEST (RenderCli, ReportsHowHardTheLimiterWorked)
{
    TempDir tmp;
    // A 997 Hz sine: 2 s well under the ceiling, then 1 s each at 2, 4.5 and 8 dB over it.
    constexpr double ceiling = -3.0;
    // Each part's level relative to the ceiling: 17 dB under, then 2, 4.5 and 8 dB over.
    const double overs[] = { -17.0, 2.0, 4.5, 8.0 };
    const double lengths[] = { 2.0, 1.0, 1.0, 1.0 };
    juce::AudioBuffer<float> in (2, static_cast<int> (5.0 * fs));
    juce::AudioBuffer<float> loudest (2, static_cast<int> (fs));
    // part advances at each boundary: 96000, 144000 and 192000 frames.
    for (int n = 0, part = 0, partEnd = static_cast<int> (lengths[0] * fs); n < in.getNumSamples(); ++n)
    {
        if (n == partEnd)
            partEnd += static_cast<int> (lengths[++part] * fs);
        // The last second peaks at -3 + 8 = +5 dBFS, above full scale.
        const auto amplitude = std::pow (10.0, (ceiling + overs[part]) / 20.0);
        for (int ch = 0; ch < 2; ++ch)
            in.setSample (ch, n, static_cast<float> (amplitude * std::sin (2.0 * 3.14159265358979 * 997.0 * n / fs)));
    }
    // The last second alone, where IN stands 8 dB over.
    loudest.copyFrom (0, 0, in, 0, in.getNumSamples() - loudest.getNumSamples(), loudest.getNumSamples());
    loudest.copyFrom (1, 0, in, 1, in.getNumSamples() - loudest.getNumSamples(), loudest.getNumSamples());
    // True peak over the ceiling, as libebur128 reads it.
    const auto over = truePeakDbtp (loudest, fs) - ceiling;
    ASSERT_NEAR (over, 8.0, 0.1);
    ASSERT_TRUE (writeAudio (tmp / "in.wav", in, fs, 32)); // float: 5 dBFS is kept

    for (const auto* mode : { "classic", "true-peak" })
    {
        SCOPED_TRACE (mode);
        int exitCode = -1;
        // One pass at intensity 0, with the ceiling and mode given and a picture asked for.
        const auto report = veskaJson ({ "render", (tmp / "in.wav").getFullPathName(),
                                         (tmp / (juce::String (mode) + ".wav")).getFullPathName(), "--single-learn",
                                         "--intensity", "0", "--ceiling", juce::String (ceiling), "--limiter", mode,
                                         "--plot", (tmp / (juce::String (mode) + ".png")).getFullPathName() },
                                       exitCode);
        ASSERT_EQ (exitCode, 0);
        const auto master = report["master"];
        // The deepest reduction must be about how far IN's true peak stands over the ceiling.
        EXPECT_NEAR (static_cast<double> (master["limiterLargestReductionDb"]), over, 0.3);
        // The time beyond each depth: 3, 2 and 1 s of 5, give or take the ramps and releases.
        EXPECT_NEAR (static_cast<double> (master["limiterPercentBeyond1Db"]), 60.0, 2.0);
        EXPECT_NEAR (static_cast<double> (master["limiterPercentBeyond3Db"]), 40.0, 2.0);
        EXPECT_NEAR (static_cast<double> (master["limiterPercentBeyond6Db"]), 20.0, 2.0);
        EXPECT_EQ (static_cast<double> (master["compressorAverageReductionDb"]), 0.0) << "no intensity, no ratio";
        // The guard figure is reported only in true-peak mode.
        EXPECT_EQ (master["limiterGuardPercent"].isVoid(), juce::String (mode) == "classic");
        const auto passes = master["passList"];
        // A single learn makes exactly one pass, whose figures equal the master's.
        ASSERT_EQ (passes.size(), 1);
        EXPECT_EQ (static_cast<double> (passes[0]["limiterLargestReductionDb"]),
                   static_cast<double> (master["limiterLargestReductionDb"]));

        // The reduction's edge in the picture, mid-way through each second of the sine.
        const auto image = juce::ImageFileFormat::loadFrom (tmp / (juce::String (mode) + ".png"));
        // The picture must decode.
        ASSERT_TRUE (image.isValid());
        zor::host::MasterPictureData layout;
        // The same five seconds the render covered, so timeX matches the picture's own time axis.
        layout.seconds = 5.0;
        const zor::host::MasterPicture picture (layout);
        const auto& theme = zor::ui::mutableTheme();
        const auto plot = picture.reductionPlot;
        for (const auto& [at, reductionDb] : { std::pair { 2.5, overs[1] }, { 3.5, overs[2] }, { 4.5, overs[3] } })
        {
            // The picture's column at the middle of each over second.
            const auto x = juce::roundToInt (picture.timeX (at));
            double sum = 0.0;
            int count = 0;
            // Averages the y of pixels in that column whose colour is mostly the accent over the
            // surface.
            for (int y = plot.getY(); y < plot.getBottom(); ++y)
                if (coverage (image.getPixelAt (x, y), theme.accentBright, theme.surface) > 0.6f)
                    sum += y, ++count;
            ASSERT_GT (count, 0) << at << " s";
            // The curve's edge must sit within 2 px of where reductionY puts that depth.
            EXPECT_NEAR (sum / count, picture.reductionY (-reductionDb), 2.0) << at << " s";
        }
    }
}

// The compressor's average reduction against the loudness libebur128 reads on IN
// and OUT: from a saved state of known gain and no tilt, a steady sine under the
// limiter loses to the compressor all that the gain does not bring.
TEST (RenderCli, ReportsWhatTheCompressorTookBack)
{
    TempDir tmp;
    constexpr float gainDb = 10.0f;
    {
        VeskaProcessor processor;
        // A state of +10 dB gain and no tilt, so the render applies a known gain without learning.
        processor.computedGainDb = gainDb;
        processor.computedTiltDb = 0.0f;
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        ASSERT_TRUE ((tmp / "gain.state").replaceWithData (state.getData(), state.getSize()));
    }
    // Peaks of -16, -21 and -32 dBFS, which +10 dB lifts to -6, -11 and -22, all under the
    // ceiling, so only the compressor acts.
    for (const auto peakDbfs : { -16.0, -21.0, -32.0 })
    {
        SCOPED_TRACE (peakDbfs);
        juce::AudioBuffer<float> in (2, static_cast<int> (3.0 * fs));
        const auto amplitude = std::pow (10.0, peakDbfs / 20.0);
        for (int n = 0; n < in.getNumSamples(); ++n)
            for (int ch = 0; ch < 2; ++ch)
                in.setSample (ch, n,
                              static_cast<float> (amplitude * std::sin (2.0 * 3.14159265358979 * 997.0 * n / fs)));
        ASSERT_TRUE (writeAudio (tmp / "in.wav", in, fs, 32));
        int exitCode = -1;
        const auto report =
            veskaJson ({ "render", (tmp / "in.wav").getFullPathName(), (tmp / "out.wav").getFullPathName(), "--force",
                         "--state-in", (tmp / "gain.state").getFullPathName() },
                       exitCode);
        ASSERT_EQ (exitCode, 0);
        const auto master = report["master"];
        // The state's gain is used exactly.
        ASSERT_EQ (static_cast<double> (master["finalGainDb"]), gainDb);
        EXPECT_EQ (static_cast<double> (master["limiterLargestReductionDb"]), 0.0) << "the limiter is not at work";
        // The gain less the rise in loudness: if OUT is 7 dB louder than IN, the compressor took
        // back 3 dB.
        const auto lost = gainDb - (integratedLufs (readAudio (tmp / "out.wav").samples, fs) - integratedLufs (in, fs));
        EXPECT_NEAR (static_cast<double> (master["compressorAverageReductionDb"]), lost, 0.1);
    }
}

TEST (RenderCli, SavedStateServesASecondFileWithoutLearning)
{
    TempDir tmp;
    int start = 0;
    ASSERT_TRUE (writeAudio (tmp / "a.wav", programmeAt (-20.0, 4.0, start), fs, 24));
    // B sits 6 dB under A over its learn window.
    ASSERT_TRUE (writeAudio (tmp / "b.wav", programmeAt (-26.0, 4.0, start), fs, 24));
    const auto p = [&] (const char* name) { return (tmp / name).getFullPathName(); };

    int exitCode = -1;
    // A learns with a loud target and a bright tone and saves the state it ends on.
    const auto first = veskaJson ({ "render", p ("a.wav"), p ("a-out.wav"), "--target", "loud", "--tone", "bright",
                                    "--state-out", p ("album.state") },
                                  exitCode);
    ASSERT_EQ (exitCode, 0);
    ASSERT_TRUE ((tmp / "album.state").existsAsFile());

    const auto second =
        veskaJson ({ "render", p ("b.wav"), p ("b-out.wav"), "--state-in", p ("album.state") }, exitCode);
    ASSERT_EQ (exitCode, 0);
    // With --state-in and no --learn, B is not learned.
    EXPECT_FALSE (static_cast<bool> (second["learn"]["newLearn"]));
    // The state saved is the one the first render ended on, after its passes.
    EXPECT_EQ (static_cast<double> (second["learn"]["gainDb"]), static_cast<double> (first["master"]["finalGainDb"]));
    EXPECT_EQ (static_cast<int> (second["master"]["passes"]), 1) << "a given state is used as it is";
    EXPECT_EQ (static_cast<double> (second["learn"]["tiltDb"]), static_cast<double> (first["learn"]["tiltDb"]));
    // -9 LUFS is the target the first run's --target loud left in the state.
    EXPECT_EQ (static_cast<double> (second["settings"]["targetLufs"]), -9.0) << "the state's target";
    EXPECT_EQ (second["settings"]["tone"].toString(), "bright");
    EXPECT_EQ (second["settings"]["limiter"].toString(), "true-peak") << "the state's limiter, the passes' own";
    // Without a new learn --target and --tone do not act: the gain was learned for
    // the state's target, and OUT is judged against it.
    const auto retargeted = veskaJson ({ "render", p ("b.wav"), p ("b-retargeted.wav"), "--state-in",
                                         p ("album.state"), "--target", "streaming", "--tone", "warm" },
                                       exitCode);
    ASSERT_EQ (exitCode, 0);
    EXPECT_EQ (static_cast<double> (retargeted["settings"]["targetLufs"]), -9.0);
    EXPECT_EQ (static_cast<double> (retargeted["master"]["targetLufs"]), -9.0);
    EXPECT_EQ (retargeted["settings"]["tone"].toString(), "bright");
    // The warning names the target and tone that were ignored.
    EXPECT_TRUE (juce::JSON::toString (retargeted["warnings"]).contains ("target (-9 LUFS) and tone (Bright)"))
        << juce::JSON::toString (retargeted["warnings"]);
    const auto classic = veskaJson (
        { "render", p ("b.wav"), p ("b-classic.wav"), "--state-in", p ("album.state"), "--limiter", "classic" },
        exitCode);
    ASSERT_EQ (exitCode, 0);
    EXPECT_EQ (classic["settings"]["limiter"].toString(), "classic") << "--limiter wins over the state";
    // Changing the limiter does not change the gain.
    EXPECT_EQ (static_cast<double> (classic["learn"]["gainDb"]), static_cast<double> (second["learn"]["gainDb"]));

    // B is 6 dB quieter than A, so a learn would have shown (and stays clear of the +18 dB limit).
    const auto relearned = veskaJson (
        { "render", p ("b.wav"), p ("b-relearned.wav"), "--state-in", p ("album.state"), "--learn" }, exitCode);
    ASSERT_EQ (exitCode, 0);
    // Learned on B, the gain comes out 6 dB above A's learned gain.
    EXPECT_NEAR (static_cast<double> (relearned["learn"]["gainDb"]) - static_cast<double> (first["learn"]["gainDb"]),
                 6.0, 0.05);
}

// A learn never settles beyond 18 dB of gain or 8 dB of tilt either way, so a
// state that holds more was damaged or edited: the render holds the value at
// the limit, as the plug-in does, and says so.
TEST (RenderCli, SavedStateValuesBeyondALearnAreHeldAtItsLimits)
{
    TempDir tmp;
    int start = 0;
    // Quiet enough that a held gain of +18 dB still leaves the output under the ceiling.
    ASSERT_TRUE (writeAudio (tmp / "in.wav", programmeAt (-30.0, 2.0, start), fs, 24));
    struct Case
    {
        const char* name;
        double gainDb, tiltDb; // as stored
        double heldGainDb, heldTiltDb;
        const char* warning;
    };
    // Gains are held at ±18 dB and the tilt at +8 dB; the warnings print the stored values, such
    // as "-1e+06".
    const Case cases[] = {
        { "gain of +100 dB", 100.0, 0.0, 18.0, 0.0, "learned gain of +100 dB is beyond what a learn gives" },
        { "gain of -1e6 dB", -1.0e6, 0.0, -18.0, 0.0, "learned gain of -1e+06 dB is beyond" },
        { "tilt of 100 dB", 0.0, 100.0, 0.0, 8.0, "learned tilt of +100 dB is beyond what a learn gives (-8 dB to +8 dB)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (writeState (tmp / "s.state",
                                 [&] (juce::ValueTree& s)
                                 {
                                     s.setProperty ("computedGainDb", c.gainDb, nullptr);
                                     s.setProperty ("computedTiltDb", c.tiltDb, nullptr);
                                 }));
        int exitCode = -1;
        const auto report = veskaJson ({ "render", (tmp / "in.wav").getFullPathName(),
                                         (tmp / "out.wav").getFullPathName(), "--force", "--state-in",
                                         (tmp / "s.state").getFullPathName() },
                                       exitCode);
        ASSERT_EQ (exitCode, 0);
        EXPECT_EQ (static_cast<double> (report["learn"]["gainDb"]), c.heldGainDb);
        EXPECT_EQ (static_cast<double> (report["learn"]["tiltDb"]), c.heldTiltDb);
        EXPECT_EQ (static_cast<double> (report["master"]["finalGainDb"]), c.heldGainDb);
        EXPECT_TRUE (juce::JSON::toString (report["warnings"]).contains (c.warning))
            << juce::JSON::toString (report["warnings"]);
        // OUT's loudness must land within 5 dB of IN's plus the held gain.
        EXPECT_NEAR (static_cast<double> (report["outputLoudness"]["integratedLufs"]),
                     static_cast<double> (report["inputLoudness"]["integratedLufs"]) + c.heldGainDb, 5.0)
            << "OUT about as loud as the held gain (and the tilt) make it";
    }
}

// The passes lower the "ceiling" parameter where the true peak goes over it; the
// state saved keeps that one, which a DAW then plays, and beside it the ceiling
// the user asked for, which a later render reads back as asked.
TEST (RenderCli, SavedStateRemembersTheAskedCeiling)
{
    TempDir tmp;
    int start = 0;
    ASSERT_TRUE (writeAudio (tmp / "in.wav", programmeAt (-20.0, 2.0, start), fs, 24));
    struct Case
    {
        const char* name;
        juce::var asked; // remembered in the state beside a "ceiling" of -0.9; void: none
        juce::StringArray options;
        double expectedAsked, firstPassCeiling;
    };
    // An asked ceiling under the one used, or out of range, is ignored; --ceiling overrides the
    // state, and with --learn the passes start from the asked ceiling.
    const Case cases[] = {
        { "remembered", -0.3, {}, -0.3, -0.9 },
        { "none remembered", juce::var(), {}, -0.9, -0.9 },
        { "--ceiling wins", -0.3, { "--ceiling", "-2" }, -2.0, -2.0 },
        { "under the ceiling used, so no render's", -1.5, {}, -0.9, -0.9 },
        { "out of the ceiling's range", 3.0, {}, -0.9, -0.9 },
        { "a new learn's passes start from it", -0.3, { "--learn" }, -0.3, -0.3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (writeState (tmp / "s.state",
                                 [&] (juce::ValueTree& s)
                                 {
                                     // The ceiling parameter holds -0.9, as if earlier passes had
                                     // lowered it there.
                                     setParameter (s, "ceiling", -0.9);
                                     if (! c.asked.isVoid())
                                         s.setProperty ("askedCeilingDb", c.asked, nullptr);
                                 }));
        juce::StringArray args { "render",     (tmp / "in.wav").getFullPathName(),  (tmp / "out.wav").getFullPathName(),
                                 "--force",    "--state-in",                        (tmp / "s.state").getFullPathName(),
                                 "--state-out", (tmp / "next.state").getFullPathName() };
        args.addArray (c.options);
        int exitCode = -1;
        const auto report = veskaJson (args, exitCode);
        ASSERT_EQ (exitCode, 0);
        const auto master = report["master"];
        // The ceiling the report gives as asked.
        EXPECT_NEAR (static_cast<double> (report["settings"]["ceilingDbtp"]), c.expectedAsked, 1e-4);
        EXPECT_NEAR (static_cast<double> (master["askedCeilingDbtp"]), c.expectedAsked, 1e-4);
        // Where the first pass started.
        EXPECT_NEAR (static_cast<double> (master["passList"][0]["ceilingDbtp"]), c.firstPassCeiling, 1e-4);

        juce::MemoryBlock saved;
        ASSERT_TRUE ((tmp / "next.state").loadFileAsData (saved));
        const auto tree = juce::ValueTree::readFromData (saved.getData(), saved.getSize());
        // The next state keeps the asked ceiling beside the parameter.
        EXPECT_NEAR (static_cast<double> (tree.getProperty ("askedCeilingDb")), c.expectedAsked, 1e-4);
        EXPECT_NEAR (static_cast<double> (tree.getChildWithProperty ("id", "ceiling").getProperty ("value")),
                     static_cast<double> (master["finalCeilingDbtp"]), 1e-4)
            << "the ceiling the render used, for a DAW to play the same OUT";
    }
}

// The passes hold the render under the ceiling, but an Ogg encoding moves the
// peaks: OUT as decoded over the ceiling is said so where the render says why it stopped.
TEST (RenderCli, OggOverTheCeilingAsEncodedIsInTheStopReason)
{
    TempDir tmp;
    int start = 0;
    ASSERT_TRUE (writeAudio (tmp / "in.wav", programmeAt (-20.0, 3.0, start), fs, 24));
    // A state with no gain, so OUT stays far under the ceiling.
    ASSERT_TRUE (writeState (tmp / "unity.state")); // no gain: far under the ceiling
    struct Case
    {
        const char* name;
        juce::StringArray options;
        bool over; // as this programme encodes
    };
    const Case cases[] = {
        { "loud, at 0 dBTP", { "--target", "club", "--ceiling", "0" }, true },
        { "as it is, far under", { "--state-in", (tmp / "unity.state").getFullPathName() }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::StringArray args { "render", (tmp / "in.wav").getFullPathName(), (tmp / "out.ogg").getFullPathName(),
                                 "--force" };
        args.addArray (c.options);
        int exitCode = -1;
        const auto report = veskaJson (args, exitCode);
        ASSERT_EQ (exitCode, 0);
        const auto overs = static_cast<int> (report["outputLoudness"]["truePeakOvers"]);
        // ASSERT, so a case whose premise does not hold stops before the wording checks.
        ASSERT_EQ (overs > 0, c.over) << overs << " overs";
        const auto master = report["master"];
        // The suffix appears in the stop reason exactly when OUT is over as encoded.
        EXPECT_EQ (master["stopReason"].toString().endsWith (", then over the ceiling as encoded"), c.over)
            << master["stopReason"].toString();
        EXPECT_EQ (master["stopExplanation"].toString().contains ("as encoded, OUT's true peak is"), c.over)
            << master["stopExplanation"].toString();
    }
}

TEST (RenderCli, OutDirRendersEveryGoodFileAndNamesTheBadOne)
{
    TempDir tmp;
    int start = 0;
    auto mono = programmeAt (-18.0, 3.0, start);
    // Cut down to its first channel; keepExisting keeps its samples.
    mono.setSize (1, mono.getNumSamples(), true);
    // The same programme in stereo, so both OUTs have mono's length.
    ASSERT_TRUE (writeAudio (tmp / "one.wav", programmeAt (-18.0, 3.0, start), fs, 16));
    ASSERT_TRUE (writeAudio (tmp / "two.flac", mono, fs, 24));
    // Text under a .wav name, so the third entry fails.
    ASSERT_TRUE ((tmp / "three.wav").replaceWithText ("not audio"));
    const auto outDir = tmp / "mastered";

    int exitCode = -1;
    const auto reports =
        veskaJson ({ "render", "--out-dir", outDir.getFullPathName(), (tmp / "one.wav").getFullPathName(),
                     (tmp / "two.flac").getFullPathName(), (tmp / "three.wav").getFullPathName() },
                   exitCode);
    // One failed entry makes the run exit with 2.
    EXPECT_EQ (exitCode, 2);
    ASSERT_EQ (reports.size(), 3) << juce::JSON::toString (reports);
    EXPECT_TRUE (reports[2]["error"].toString().contains ("three.wav")) << juce::JSON::toString (reports[2]);

    struct Expected
    {
        const char* name;
        int channels, bits;
    };
    for (const auto& e : { Expected { "one.wav", 2, 16 }, Expected { "two.flac", 1, 24 } })
    {
        SCOPED_TRACE (e.name);
        const auto out = readAudio (outDir.getChildFile (e.name));
        // Both OUTs keep the length of IN.
        EXPECT_EQ (out.samples.getNumSamples(), mono.getNumSamples());
        EXPECT_EQ (out.samples.getNumChannels(), e.channels);
        EXPECT_EQ (out.bits, e.bits);
    }
    EXPECT_FALSE (outDir.getChildFile ("three.wav").exists());
}

TEST (RenderCli, KeepsRateChannelsAndBitDepthAcrossFormats)
{
    struct Case
    {
        const char* in;
        int bits, channels;
        double rate;
        const char* out;
        int expectedBits; // 0: not compared (a lossy format has none)
    };
    // A 32-bit WAV comes out of FLAC as 24-bit; the others keep their depth, and the Ogg depth is
    // not compared.
    const Case cases[] = {
        { "a.wav", 16, 2, 44100.0, "a.flac", 16 }, { "b.wav", 32, 1, 48000.0, "b.flac", 24 },
        { "c.aiff", 24, 2, 96000.0, "c.wav", 24 }, { "d.flac", 24, 1, 44100.0, "d.aiff", 24 },
        { "e.wav", 16, 2, 48000.0, "e.ogg", 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.in);
        TempDir tmp;
        // Shorter than a learn: the learn hears the file repeated.
        auto audio = zor::host::synthesiseDemo (0.8, c.rate);
        // Cut to one channel for the mono cases.
        audio.setSize (c.channels, audio.getNumSamples(), true);
        ASSERT_TRUE (writeAudio (tmp / c.in, audio, c.rate, c.bits));

        int exitCode = -1;
        const auto report =
            veskaJson ({ "render", (tmp / c.in).getFullPathName(), (tmp / c.out).getFullPathName() }, exitCode);
        ASSERT_EQ (exitCode, 0);
        EXPECT_TRUE (juce::JSON::toString (report["warnings"]).contains ("shorter than the learn"))
            << juce::JSON::toString (report["warnings"]);

        const auto out = readAudio (tmp / c.out);
        EXPECT_EQ (out.samples.getNumSamples(), audio.getNumSamples());
        EXPECT_EQ (out.samples.getNumChannels(), c.channels);
        EXPECT_EQ (out.rate, c.rate);
        // Skipped for Ogg, which has no depth.
        if (c.expectedBits != 0)
        {
            EXPECT_EQ (out.bits, c.expectedBits);
        }
    }
}

TEST (RenderCli, DemoLeavesItsFilesTheSameOnEveryRun)
{
    TempDir tmp;
    // The demo runs twice into separate folders to compare their files byte for byte.
    for (const auto* dir : { "first", "second" })
    {
        const auto run = veska ({ "demo", (tmp / dir).getFullPathName() }, juce::ChildProcess::wantStdOut);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (run.output.contains ("learned") && run.output.contains ("x real time")) << run.output;
        EXPECT_TRUE (run.output.contains ("one learn") && run.output.contains ("final")) << run.output;
    }
    const auto out = readAudio (tmp / "first/demo-out.wav");
    // OUT lasts demoSeconds at demoSampleRate.
    EXPECT_EQ (out.samples.getNumSamples(), static_cast<int> (zor::host::demoSeconds * zor::host::demoSampleRate));
    EXPECT_EQ (out.samples.getNumChannels(), 2);
    // The editor after the programme played: a reading, and the programme's spectrum.
    const auto editor = juce::ImageFileFormat::loadFrom (tmp / "first/demo-editor.png");
    // The editor picture must decode.
    ASSERT_TRUE (editor.isValid());
    const auto& theme = zor::ui::mutableTheme();
    // textDrawn looks for "-inf" in the given area, font and colours; finding none means the meter
    // shows a reading.
    EXPECT_FALSE (zor::test::textDrawn (editor, { 522, 474, 248, 16 }, "-inf", zor::ui::monoFont (18.0f, true),
                                        theme.tealBright, theme.panel));
    // The drawn spectrum must spread over more than 60, or it counts as flat.
    EXPECT_GT (zor::test::curveSpread (editor), 60) << "the spectrum is flat";
    const auto report = juce::ImageFileFormat::loadFrom (tmp / "first/demo-report.png");
    EXPECT_EQ (report.getWidth(), zor::host::MasterPicture::width);
    EXPECT_EQ (report.getHeight(), zor::host::MasterPicture::height);
    // Each audio file must be identical on both runs.
    for (const auto* name : { "demo-in.wav", "demo-one-learn.wav", "demo-out.wav" })
    {
        juce::MemoryBlock a, b;
        ASSERT_TRUE ((tmp / "first").getChildFile (name).loadFileAsData (a)) << name;
        ASSERT_TRUE ((tmp / "second").getChildFile (name).loadFileAsData (b)) << name;
        EXPECT_TRUE (a == b) << name << " differs between runs";
    }
}

// A short stereo file, quick to render.
bool writeShort (const juce::File& file, int frames = 4800)
{
    // 4800 frames by default, 0.1 s at fs, both channels set, the second at twice the pitch.
    juce::AudioBuffer<float> audio (2, frames);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            audio.setSample (ch, i, 0.25f * std::sin (0.01f * static_cast<float> (i * (ch + 1))));
    return writeAudio (file, audio, fs, 16);
}

// The working folder for the life of a scope, for names a test gives as they are.
struct InFolder
{
    // Moves to `folder` as the current directory; the destructor moves back.
    explicit InFolder (const juce::File& folder) { folder.setAsCurrentWorkingDirectory(); }
    ~InFolder() { previous.setAsCurrentWorkingDirectory(); }
    // A member initialiser runs before the constructor's body, so this holds the folder in use
    // before the move.
    const juce::File previous = juce::File::getCurrentWorkingDirectory();
};

// What the command line's own conventions let a user say: "--" before names that
// look like options, the format of a batch's OUTs, a preset's extension given or
// not; the JSON report in plain lines throughout.
TEST (RenderCli, OptionsSayWhatTheUserMeans)
{
    // One run's arguments and the files it must and must not leave.
    struct Case
    {
        const char* name;
        juce::StringArray args; // after "render", in a folder holding in.wav and -in.wav
        juce::StringArray written, notWritten; // relative to that folder
    };
    // The preset folder relative to the real home, so it can be rebuilt under tmp/home.
    const auto presets = zor::host::userPresetFolder().getRelativePathFrom (
        juce::File::getSpecialLocation (juce::File::userHomeDirectory));
    // "--" makes -in.wav and -x.wav names; the batch cases set the OUT format or keep IN's; a
    // preset name keeps its one extension; shard 1/2 of two INs takes the second.
    const Case cases[] = {
        { "-- ends the options", { "--single-learn", "--", "-in.wav", "-x.wav" }, { "-x.wav" }, {} },
        { "a batch in another format",
          { "--single-learn", "--out-dir", "d", "--format", "flac", "--", "in.wav", "-in.wav" },
          { "d/in.flac", "d/-in.flac" },
          { "d/in.wav", "d/-in.wav" } },
        { "a batch keeps IN's format", { "--single-learn", "--out-dir", "d", "in.wav" }, { "d/in.wav" }, {} },
        { "--format agreeing with OUT", { "in.wav", "o.aif", "--format", "aiff", "--single-learn" }, { "o.aif" }, {} },
        { "a preset name with its extension",
          { "in.wav", "o.wav", "--single-learn", "--preset-name", "x.vstpreset" },
          { "home/" + presets + "/x.vstpreset" },
          { "home/" + presets + "/x.vstpreset.vstpreset" } },
        { "a shard of a batch's INs",
          { "--single-learn", "--out-dir", "d", "--shard", "1/2", "--jobs", "1", "--", "in.wav", "-in.wav" },
          { "d/-in.wav" },
          { "d/in.wav" } },
    };

    const auto home = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempDir tmp;
        ASSERT_TRUE (writeShort (tmp / "in.wav"));
        // A second IN whose name starts with "-", which looks like an option.
        ASSERT_TRUE ((tmp / "in.wav").copyFileTo (tmp / "-in.wav"));
        // Relative names in the arguments resolve inside tmp until the end of the case.
        const InFolder inTmp (tmp.dir);
        // Presets go under the home folder, here one of the test's own.
        ::setenv ("HOME", (tmp / "home").getFullPathName().toRawUTF8(), 1);
        auto args = c.args;
        // --json so the output is a report to parse.
        args.insert (0, "--json");
        args.insert (0, "render");
        const auto run = veska (args, juce::ChildProcess::wantStdOut);
        ::setenv ("HOME", home.toRawUTF8(), 1);

        EXPECT_EQ (run.exitCode, 0) << run.output;
        EXPECT_FALSE (run.output.containsChar ('\r')) << "CRLF in the report";
        // A single render reports an object, a batch an array.
        EXPECT_TRUE (juce::JSON::parse (run.output).isObject() || juce::JSON::parse (run.output).isArray())
            << run.output;
        for (const auto& name : c.written)
        {
            EXPECT_TRUE ((tmp / name).existsAsFile()) << name;
            // Presets are not audio, so only audio files are read back.
            if (! name.endsWith (".vstpreset"))
            {
                EXPECT_GT (readAudio (tmp / name).samples.getNumSamples(), 0)
                    << name << " is not what its extension says";
            }
        }
        for (const auto& name : c.notWritten)
            EXPECT_FALSE ((tmp / name).exists()) << name;
    }
}

// veska with raw bytes for its arguments and its streams sent to files, as a shell
// would start it; SIGINT and SIGTERM at their default, as a terminal leaves them.
pid_t spawnVeska (const std::vector<std::string>& arguments, const char* out, const char* err)
{
    // The program's path is argv[0], followed by the raw arguments.
    std::vector<std::string> all { ZOR_TEST_VESKA };
    all.insert (all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of `all`, which must live until posix_spawn returns.
    for (auto& a : all)
        argv.push_back (a.data());
    // argv ends with a null pointer.
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // Standard input reads from /dev/null, so the program never waits on the terminal.
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    // Standard output and error go to the given files, created or truncated.
    posix_spawn_file_actions_addopen (&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, 2, err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t defaults;
    sigemptyset (&defaults);
    sigaddset (&defaults, SIGINT);
    sigaddset (&defaults, SIGTERM);
    // The set and the flag are both needed: SIGINT and SIGTERM go back to default in the child
    // even when this process ignores them.
    posix_spawnattr_setsigdefault (&attributes, &defaults);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // The child inherits this environment; pid stays -1 if the spawn fails.
    if (posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0)
        pid = -1;
    // The child has its own copies, so both objects can be destroyed.
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    return pid;
}

// Waits for pid, retrying when a signal interrupts, and returns the raw status for the W macros.
int waitFor (pid_t pid)
{
    int status = 0;
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    return status;
}

// A name that is not UTF-8 would be read or written under another name: it is
// refused before anything is read or written.
TEST (RenderCli, NamesThatAreNotUtf8AreRefusedFirst)
{
    TempDir tmp;
    ASSERT_TRUE (writeShort (tmp / "in.wav"));
    const auto dir = tmp.dir.getFullPathName().toStdString();
    // The name holds the byte 0xff, which never appears in UTF-8.
    const auto rawIn = dir + "/in\xff.wav";
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE ((tmp / "in.wav").loadFileAsData (bytes));
        // Written with fopen, since the name's raw bytes must reach the file system as they are.
        auto* f = std::fopen (rawIn.c_str(), "wb");
        ASSERT_NE (f, nullptr);
        std::fwrite (bytes.getData(), 1, bytes.getSize(), f);
        std::fclose (f);
    }
    // The error file lives outside tmp, so the folder comparison is not disturbed.
    const auto err = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("veska-err-" + juce::String (::getpid()), ".txt");

    struct Case
    {
        std::vector<std::string> args;
        const char* fragment;
    };
    // First a bad OUT, the third argument after the program's name; then an IN whose message shows
    // the bad byte escaped.
    const Case cases[] = {
        { { "render", dir + "/in.wav", dir + "/o\xff\xfe.wav" }, "argument 3 is not valid UTF-8 (" },
        { { "render", rawIn, dir + "/o.wav" }, "in\\xff.wav): veska takes file names in UTF-8 only" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fragment);
        const auto before = contents (tmp.dir);
        // Standard output is thrown away; only standard error is read.
        const auto status = waitFor (spawnVeska (c.args, "/dev/null", err.getFullPathName().toRawUTF8()));
        const auto message = err.loadFileAsString();
        // The program must exit normally with 2, not die by a signal.
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 2) << message;
        EXPECT_TRUE (message.contains (c.fragment)) << message;
        EXPECT_EQ (message.trimEnd().indexOfChar ('\n'), -1) << "one line: " << message;
        EXPECT_TRUE (before == contents (tmp.dir)) << "files changed, appeared or vanished";
    }
    err.deleteFile();
}

// A report that is lost fails the run: the JSON on stdout, or the text on stderr.
TEST (RenderCli, AReportThatCannotBeWrittenFailsTheRun)
{
    TempDir tmp;
    ASSERT_TRUE (writeShort (tmp / "in.wav"));
    const auto in = (tmp / "in.wav").getFullPathName().toStdString();
    const auto err = (tmp / "err.txt").getFullPathName().toStdString();
    struct Case
    {
        const char* name;
        bool json;
        const char* out;
        const char* err; // empty: err.txt
        const char* fragment; // on stderr, where it can be written
    };
    // /dev/full fails every write with "No space left on device".
    const Case cases[] = {
        { "JSON to a full device", true, "/dev/full", "",
          "standard output: the report could not be written (No space left on device); the rendered files were "
          "written" },
        { "text to a full device", false, "/dev/null", "/dev/full", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto out = (tmp / (juce::String (c.name).replaceCharacter (' ', '-') + ".wav")).getFullPathName();
        std::vector<std::string> args { "render", in, out.toStdString(), "--single-learn" };
        if (c.json)
            args.push_back ("--json");
        // An empty err field sends stderr to err.txt.
        const auto status = waitFor (spawnVeska (args, c.out, *c.err != 0 ? c.err : err.c_str()));
        const auto message = (tmp / "err.txt").loadFileAsString();
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 2) << message;
        EXPECT_TRUE (message.contains (c.fragment)) << message;
        // OUT is written even though its report is lost.
        EXPECT_TRUE (juce::File (out).existsAsFile()) << "OUT itself is written";
    }
}

// The hidden file OUT is written to does not outlive an interrupted render, and
// the OUT it was to replace is untouched; the exit status still tells the signal.
TEST (RenderCli, AnInterruptedRenderLeavesNoHiddenFile)
{
    TempDir tmp;
    // Long enough that encoding and reading back the Ogg OUT takes a while.
    int start = 0;
    // Twenty seconds of audio, long enough to stop mid-write.
    ASSERT_TRUE (writeAudio (tmp / "in.wav", programmeAt (-20.0, 20.0, start), fs, 16));
    for (const auto sig : { SIGINT, SIGTERM })
    {
        SCOPED_TRACE (sig);
        // The OUT the interrupted render was to replace.
        ASSERT_TRUE ((tmp / "out.ogg").replaceWithText ("the previous OUT"));
        const auto pid = spawnVeska ({ "render", (tmp / "in.wav").getFullPathName().toStdString(),
                                       (tmp / "out.ogg").getFullPathName().toStdString(), "--single-learn", "--force" },
                                     "/dev/null", "/dev/null");
        ASSERT_GT (pid, 0);

        // Until the hidden file appears, or the render ends without one being seen.
        bool seen = false;
        int status = 0;
        // Polls without blocking; stops when a hidden file is seen or waitpid no longer returns 0.
        for (auto ended = 0; ! seen && (ended = ::waitpid (pid, &status, WNOHANG)) == 0;)
        {
            // Only files whose names start with "." count as hidden.
            for (const auto& f : tmp.dir.findChildFiles (juce::File::findFiles, false, ".*"))
                seen = seen || f.getFileName().startsWith (".");
            if (! seen)
                ::usleep (500);
        }
        // If the render finished before writing began, the signal would test nothing.
        ASSERT_TRUE (seen) << "the render ended before writing began";
        ::kill (pid, sig);
        status = waitFor (pid);

        // Killed by the signal, or exited with 128 plus its number as a shell reports it.
        EXPECT_TRUE ((WIFSIGNALED (status) && WTERMSIG (status) == sig)
                     || (WIFEXITED (status) && WEXITSTATUS (status) == 128 + sig))
            << "status " << status;
        juce::StringArray left;
        for (const auto& f : tmp.dir.findChildFiles (juce::File::findFiles, false))
            left.add (f.getFileName());
        // Sorted so the list compares as one string.
        left.sort (false);
        // Only IN and the earlier OUT remain, with no hidden file.
        EXPECT_EQ (left.joinIntoString (" "), "in.wav out.ogg");
        // The earlier OUT is unchanged.
        EXPECT_EQ ((tmp / "out.ogg").loadFileAsString(), "the previous OUT");
    }
}

// A side file that does not fit on its file system fails the render before any
// file takes its name, OUT included.
TEST (RenderCli, ASideFileThatDoesNotFitLeavesNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a small file system to fill takes root to mount";
    TempDir tmp;
    const auto small = tmp / "small";
    ASSERT_TRUE (small.createDirectory().wasOk());
    // A 16 KiB tmpfs, too small for the picture.
    if (::mount ("veska-test", small.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=16k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror (errno);
    struct Unmount
    {
        // Detached on scope exit, even if a check fails.
        ~Unmount() { ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH); }
        juce::File folder;
    } unmount { small };
    ASSERT_TRUE (writeShort (tmp / "in.wav"));

    // The state fits and is written first; the picture does not.
    const auto run = veska ({ "render", (tmp / "in.wav").getFullPathName(), (tmp / "o.wav").getFullPathName(),
                              "--single-learn", "--state-out", small.getChildFile ("s.state").getFullPathName(),
                              "--plot", small.getChildFile ("p.png").getFullPathName() });
    // The picture cannot be written, so the whole run fails.
    EXPECT_EQ (run.exitCode, 2) << run.output;
    EXPECT_TRUE (run.output.contains (small.getChildFile ("p.png").getFullPathName()
                                      + ": cannot be written (No space left on device)"))
        << run.output;
    EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << "one line: " << run.output;
    // Nothing is left in the small folder, not even the state that fit.
    EXPECT_EQ (small.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    // OUT was never created.
    EXPECT_FALSE ((tmp / "o.wav").exists());
}
// Pinkish noise through a high shelf of `shelfDb` at 1 kHz: its band balance
// moves by about the shelf's gain. Scaled to `lufs` integrated.
juce::AudioBuffer<float> shapedNoise (double shelfDb, double seconds, double rate, double lufs, int channels = 2)
{
    // A fixed seed, so each call with the same arguments gives the same noise.
    std::mt19937 rng (17u);
    // mt19937's 32-bit output divided by 2^31, less 1, falls in [-1, 1).
    const auto white = [&rng] { return static_cast<double> (rng()) / 2147483648.0 - 1.0; };
    juce::AudioBuffer<float> audio (channels, static_cast<int> (seconds * rate));
    for (int ch = 0; ch < channels; ++ch)
    {
        // Three poles a decade apart make white noise fall by about 3 dB an octave.
        double b0 = 0.0, b1 = 0.0, b2 = 0.0;
        // A high shelf at 1 kHz with the gain in linear form.
        juce::IIRFilter shelf;
        shelf.setCoefficients (juce::IIRCoefficients::makeHighShelf (
            rate, 1000.0, 0.707, static_cast<float> (std::pow (10.0, shelfDb / 20.0))));
        auto* x = audio.getWritePointer (ch);
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const auto w = white();
            // Three one-pole filters with different decays, summed with a little of the white
            // sample.
            b0 = 0.99765 * b0 + w * 0.0990460;
            b1 = 0.96300 * b1 + w * 0.2965164;
            b2 = 0.57000 * b2 + w * 1.0526913;
            x[i] = static_cast<float> (0.1 * (b0 + b1 + b2 + w * 0.1848));
        }
        // The shelf runs over the whole channel after the noise is made.
        shelf.processSamples (x, audio.getNumSamples());
    }
    // Scaled so libebur128 reads `lufs` integrated.
    audio.applyGain (static_cast<float> (std::pow (10.0, (lufs - integratedLufs (audio, rate)) / 20.0)));
    return audio;
}

// The balance the plug-in's learn hears, measured on a file as read back.
float heardBalanceDb (const Audio& audio, int start, int frames)
{
    // The plug-in's learn analysis, prepared for the file's rate and width.
    zor::LearningAnalysis analysis;
    analysis.prepare (audio.rate, static_cast<size_t> (audio.samples.getNumChannels()));
    analysis.reset();
    const auto* l = audio.samples.getReadPointer (0);
    // A mono file feeds channel 0 as both sides.
    const auto* r = audio.samples.getReadPointer (audio.samples.getNumChannels() > 1 ? 1 : 0);
    // Analyses `frames` frames from `start`.
    analysis.process (l + start, r + start, static_cast<size_t> (audio.samples.getNumChannels()),
                      static_cast<size_t> (frames));
    return analysis.balanceDb();
}

// Mastered toward a reference, OUT takes REF's integrated loudness (as libebur128
// measures both files) and, where the tilt's limit allows, REF's band balance as
// the plug-in's learn hears it: REF over its whole length, OUT over the learn
// window. Past the limit the tilt stops there, OUT's balance has still moved
// toward REF's, and the report says how far it stayed. REF may be mono or at
// another rate; the state saves the nearest "target" choice.
TEST (RenderCli, MastersTowardAReferenceItsLoudnessAndBalance)
{
    using Make = std::function<juce::AudioBuffer<float>()>;
    struct Case
    {
        const char* name;
        Make in, ref;
        double refRate;
        bool balanceWithinLimit;
    };
    // Four seconds of IN and of REF.
    constexpr double seconds = 4.0;
    // Three cases whose balance the tilt can reach, including a mono REF at another rate, and two
    // mixes whose balance lies past the tilt's limit.
    const Case cases[] = {
        { "flat noise toward noise 6 dB brighter", [] { return shapedNoise (0.0, seconds, fs, -20.0); },
          [] { return shapedNoise (6.0, seconds, fs, -11.0); }, fs, true },
        { "bright noise toward darker mono noise at 44.1 kHz", [] { return shapedNoise (5.0, seconds, fs, -12.0); },
          [] { return shapedNoise (-1.0, seconds, 44100.0, -16.0, 1); }, 44100.0, true },
        { "dense mix toward darker noise", [] { return programme (Character::dense, seconds, fs, -15.0); },
          [] { return shapedNoise (-4.0, seconds, fs, -10.0); }, fs, true },
        { "bass-heavy mix toward a bright one, past the limit",
          [] { return programme (Character::sustained, seconds, fs, -18.0); },
          [] { return programme (Character::bright, seconds, fs, -13.0); }, fs, false },
        { "bright mix toward a bass-heavy one, past the limit",
          [] { return programme (Character::bright, seconds, fs, -12.0); },
          [] { return programme (Character::sustained, seconds, fs, -16.0); }, fs, false },
    };

    TempDir tmp;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (writeAudio (tmp / "in.wav", c.in(), fs, 32));
        ASSERT_TRUE (writeAudio (tmp / "ref.wav", c.ref(), c.refRate, 32));
        int exitCode = -1;
        const auto report =
            veskaJson ({ "render", (tmp / "in.wav").getFullPathName(), (tmp / "out.wav").getFullPathName(), "--force",
                         "--reference", (tmp / "ref.wav").getFullPathName() },
                       exitCode);
        ASSERT_EQ (exitCode, 0);
        const auto ref = report["reference"];
        // The three files read back as written.
        const auto in = readAudio (tmp / "in.wav"), reference = readAudio (tmp / "ref.wav"),
                   out = readAudio (tmp / "out.wav");

        // Loudness: REF's is the target, reached by OUT as an independent meter reads both.
        const auto refLufs = integratedLufs (reference.samples, reference.rate);
        // OUT's integrated loudness, by the same meter as REF's.
        const auto outLufs = integratedLufs (out.samples, fs);
        // The report's REF loudness must agree with the independent meter within 0.1 LU.
        EXPECT_NEAR (static_cast<double> (ref["integratedLufs"]), refLufs, 0.1);
        EXPECT_EQ (report["master"]["stopReason"].toString(), "target reached");
        // reachedWithinLu is the tolerance the render uses for reaching the target.
        EXPECT_NEAR (outLufs, refLufs, zor::host::reachedWithinLu);
        // The state keeps the LUFS of the target choice nearest REF.
        EXPECT_EQ (static_cast<float> (static_cast<double> (ref["savedTargetLufs"])),
                   zor::product::targets[static_cast<size_t> (zor::host::nearestTarget (refLufs))].lufs);

        // Balance: REF's whole length, IN's and OUT's learn window, measured on the files.
        const auto start =
            static_cast<int> (std::lround (static_cast<double> (report["learn"]["windowStartSeconds"]) * fs));
        // The learn window from the report, converted to frames.
        const auto frames =
            static_cast<int> (std::lround (static_cast<double> (report["learn"]["windowSeconds"]) * fs));
        // The window must lie inside IN.
        ASSERT_LE (start + frames, in.samples.getNumSamples());
        // REF over its whole length; IN and OUT over the learn window.
        const auto refBalance = heardBalanceDb (reference, 0, reference.samples.getNumSamples());
        const auto inBalance = heardBalanceDb (in, start, frames);
        const auto outBalance = heardBalanceDb (out, start, frames);
        EXPECT_NEAR (static_cast<double> (ref["balanceDb"]), refBalance, 0.01);
        EXPECT_NEAR (static_cast<double> (ref["outBalanceDb"]), outBalance, 0.05);
        const auto tilt = static_cast<double> (report["learn"]["tiltDb"]);
        // Prints the figures so a failure can be read.
        std::cout << c.name << ": REF " << refBalance << " dB " << refLufs << " LUFS; IN " << inBalance << " dB "
                  << integratedLufs (in.samples, fs) << " LUFS; OUT " << outBalance << " dB " << outLufs
                  << " LUFS; tilt " << tilt << " gain " << static_cast<double> (report["learn"]["gainDb"])
                  << " final gain " << static_cast<double> (report["master"]["finalGainDb"]) << "; renders "
                  << static_cast<int> (ref["tiltRenders"]) << "\n";
        const auto warnings = juce::JSON::toString (report["warnings"]);
        // Within the limit OUT reaches REF's balance and the tilt stays inside the limit.
        if (c.balanceWithinLimit)
        {
            EXPECT_NEAR (outBalance, refBalance, zor::host::balanceReachedWithinDb);
            EXPECT_TRUE (static_cast<bool> (ref["balanceReached"]));
            EXPECT_FALSE (static_cast<bool> (ref["tiltAtLimit"]));
            EXPECT_LT (std::abs (tilt), zor::product::maxLearnedTiltDb);
        }
        else
        {
            // Past the limit the tilt sits at it and the warning says so.
            EXPECT_EQ (std::abs (tilt), zor::product::maxLearnedTiltDb);
            EXPECT_TRUE (static_cast<bool> (ref["tiltAtLimit"]));
            EXPECT_FALSE (static_cast<bool> (ref["balanceReached"]));
            EXPECT_GT (std::abs (outBalance - refBalance), zor::host::balanceReachedWithinDb);
            // OUT still moves closer to REF than IN was.
            EXPECT_LT (std::abs (outBalance - refBalance), std::abs (inBalance - refBalance)) << "moved toward REF";
            EXPECT_TRUE (warnings.contains ("the learned tilt sits at its limit")) << warnings;
        }
    }
}
// The demo masters toward a REF it can use, and refuses one it cannot, or one of
// the files it replaces, before it writes anything.
TEST (RenderCli, DemoMastersTowardAReferenceItMayUse)
{
    struct Case
    {
        const char* name;
        const char* ref; // in the temporary folder
        const char* fragment; // of stdout and stderr
        int exitCode;
    };
    // A REF that works, one that is missing, and one that is the demo's own OUT.
    const Case cases[] = {
        { "a usable REF", "ref.wav", "  balance   OUT ", 0 },
        { "missing REF", "none.wav", "none.wav: no such file", 2 },
        { "REF is the demo's OUT", "demo/demo-out.wav", "demo-out.wav: is the demo's own demo-out.wav", 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempDir tmp;
        (tmp / "demo").createDirectory();
        // Both files exist in every case, so the third case names an existing demo-out.wav.
        for (const auto* name : { "ref.wav", "demo/demo-out.wav" })
            ASSERT_TRUE (writeAudio (tmp / name, programme (Character::bright, 2.0, fs, -12.0), fs, 24));
        const auto before = contents (tmp.dir);
        const auto ref = (tmp / c.ref).getFullPathName();
        const auto run = veska ({ "demo", (tmp / "demo").getFullPathName(), "--reference", ref });
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE (run.output.contains (c.fragment)) << run.output;
        // A render names REF in two places of its output.
        if (c.exitCode == 0)
            EXPECT_TRUE (run.output.contains ("mastered toward " + ref) && run.output.contains ("  reference " + ref))
                << run.output;
        else
        {
            // A refusal is one line and changes no file.
            EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << "one line: " << run.output;
            EXPECT_TRUE (before == contents (tmp.dir)) << "files changed, appeared or vanished; output: " << run.output;
        }
    }
}

// A catalogue in a work list, mastered by three shards one after another as a
// Slurm array would: each OUT written once, as a plain render writes it; a
// missing IN, a damaged one and a second entry naming the same OUT each fail in
// the shard that takes them, the others render. A later run with
// --skip-existing leaves every OUT as it was and carries each render's result on.
TEST (RenderCli, ListIsRenderedInShardsAndSkippedWhereDone)
{
    TempDir tmp;
    // other/one.wav shares its name with one.wav, so both would write the same OUT.
    for (const auto* name : { "one.wav", "two words.wav", "three.wav", "other/one.wav" })
    {
        ASSERT_TRUE ((tmp / name).getParentDirectory().createDirectory());
        ASSERT_TRUE (writeShort (tmp / name));
    }
    ASSERT_TRUE ((tmp / "damaged.wav").replaceWithText ("not audio"));
    const auto out = tmp / "out", results = tmp / "results";
    // The list's relative names resolve inside tmp.
    const InFolder here (tmp.dir);
    // Positions 0 to 5; shard K takes K and K + 3.
    ASSERT_TRUE ((tmp / "list.txt")
                     .replaceWithText ("# the album\r\n" + (tmp / "one.wav").getFullPathName()
                                       + "\r\ntwo words.wav\talbum/two words.flac\r\n\r\nmissing.wav\r\ndamaged.wav\r\n"
                                       + "three.wav\r\nother/one.wav\r\n"));
    // The same batch arguments, with any others added.
    const auto args = [&] (const juce::StringArray& more)
    {
        juce::StringArray a { "render", "--out-dir", out.getFullPathName(), "--list", "list.txt", "--results",
                              results.getFullPathName() };
        a.addArray (more);
        return a;
    };

    // Entries are one, two words, missing, damaged, three and other/one; shard 0 renders one and
    // fails damaged, shard 1 renders two words and three, and shard 2 fails missing and the clash,
    // as the tallies say.
    const struct
    {
        const char* shard;
        const char* jobs;
        int exitCode;
        const char* tally;
    } shards[] = {
        { "0/3", "1", 2, "veska: 1 rendered, 1 failed, 0 skipped (shard 0/3 of 6 entries)" },
        { "1/3", "3", 0, "veska: 2 rendered, 0 failed, 0 skipped (shard 1/3 of 6 entries)" },
        { "2/3", "2", 2, "veska: 0 rendered, 2 failed, 0 skipped (shard 2/3 of 6 entries)" },
    };
    juce::String said;
    for (const auto& s : shards)
    {
        SCOPED_TRACE (s.shard);
        // The job counts vary so the tallies do not rest on one count.
        const auto run = veska (args ({ "--shard", s.shard, "--jobs", s.jobs }), juce::ChildProcess::wantStdErr);
        EXPECT_EQ (run.exitCode, s.exitCode) << run.output;
        // Each tally ends its line.
        EXPECT_TRUE (run.output.contains (juce::String (s.tally) + "\n")) << run.output;
        said << run.output;
    }
    EXPECT_TRUE (said.contains ("veska: " + (tmp / "missing.wav").getFullPathName() + ": no such file\n")) << said;
    EXPECT_TRUE (said.contains ("veska: " + (tmp / "damaged.wav").getFullPathName() + ": not a readable audio file"))
        << said;
    // The clash names its OUT and both INs.
    EXPECT_TRUE (said.contains ("veska: " + out.getChildFile ("one.wav").getFullPathName() + ": would be written from both "
                                + (tmp / "one.wav").getFullPathName() + " and "
                                + (tmp / "other/one.wav").getFullPathName()))
        << said;

    // Each rendered IN with the OUT name it was given.
    const std::pair<const char*, const char*> rendered[] = {
        { "one.wav", "one.wav" }, { "two words.wav", "album/two words.flac" }, { "three.wav", "three.wav" }
    };
    for (const auto& [in, name] : rendered)
    {
        SCOPED_TRACE (name);
        const auto plain = (tmp / "plain").getChildFile (name);
        ASSERT_TRUE (plain.getParentDirectory().createDirectory());
        // The same IN rendered alone, for a byte-for-byte comparison.
        ASSERT_EQ (veska ({ "render", (tmp / in).getFullPathName(), plain.getFullPathName() }).exitCode, 0);
        juce::MemoryBlock batch, alone;
        ASSERT_TRUE (out.getChildFile (name).loadFileAsData (batch));
        ASSERT_TRUE (plain.loadFileAsData (alone));
        EXPECT_TRUE (batch == alone) << "the batch's OUT differs from a plain render's";

        // Each OUT's result is kept under its own name plus ".json".
        const auto result = juce::JSON::parse (results.getChildFile (juce::String (name) + ".json"));
        EXPECT_EQ (result["input"].toString(), (tmp / in).getFullPathName());
        EXPECT_EQ (result["output"].toString(), out.getChildFile (name).getFullPathName());
        EXPECT_TRUE (result["master"].hasProperty ("stopReason")) << juce::JSON::toString (result);
        EXPECT_FALSE (result.hasProperty ("error") || result.hasProperty ("skipped"));
    }
    for (const auto& [name, error] : { std::pair<const char*, const char*> { "missing.wav", "no such file" },
                                       { "damaged.wav", "not a readable audio file" } })
    {
        SCOPED_TRACE (name);
        EXPECT_FALSE (out.getChildFile (name).exists());
        const auto result = juce::JSON::parse (results.getChildFile (juce::String (name) + ".json"));
        EXPECT_EQ (result["input"].toString(), (tmp / name).getFullPathName());
        EXPECT_EQ (result["output"].toString(), out.getChildFile (name).getFullPathName());
        EXPECT_EQ (static_cast<int> (result["exitCode"]), 2);
        EXPECT_TRUE (result["error"].toString().startsWith ((tmp / name).getFullPathName() + ": " + error))
            << juce::JSON::toString (result);
    }
    // The clash wrote nothing: OUT and its results file are the first entry's.
    EXPECT_EQ (contents (out).size(), 3u);
    // Three rendered and two failed results; the clash wrote none.
    EXPECT_EQ (contents (results).size(), 5u);
    EXPECT_EQ (juce::JSON::parse (results.getChildFile ("one.wav.json"))["input"].toString(), (tmp / "one.wav").getFullPathName());

    const auto outsBefore = contents (out);
    const auto resultsBefore = contents (results);
    int exitCode = -1;
    // The whole list again with --skip-existing, reporting as JSON.
    const auto reports = veskaJson (args ({ "--skip-existing" }), exitCode);
    // The two failures still fail.
    EXPECT_EQ (exitCode, 2) << "for the failed entries alone";
    ASSERT_EQ (reports.size(), 6) << juce::JSON::toString (reports);
    // two words.wav is skipped since its OUT exists.
    EXPECT_TRUE (static_cast<bool> (reports[1]["skipped"])) << juce::JSON::toString (reports[1]);
    EXPECT_TRUE (reports[2]["error"].toString().contains ("no such file"));
    EXPECT_TRUE (outsBefore == contents (out)) << "an OUT changed";

    // Skipped twice, the second time in a shard of its own: what rendered OUT is still known.
    const auto again = veska (args ({ "--skip-existing", "--shard", "1/3" }), juce::ChildProcess::wantStdErr);
    // Shard 1 holds only skipped entries, so it exits with 0.
    EXPECT_EQ (again.exitCode, 0) << again.output;
    EXPECT_TRUE (again.output.contains ("veska: " + out.getChildFile ("album/two words.flac").getFullPathName()
                                        + ": exists; skipped (--skip-existing)\n"))
        << again.output;
    // Shard 1 skips two words and three and reports nothing else.
    EXPECT_TRUE (again.output.endsWith ("veska: 0 rendered, 0 failed, 2 skipped (shard 1/3 of 6 entries)\n"))
        << again.output;
    for (const auto& [in, name] : rendered)
    {
        SCOPED_TRACE (name);
        const auto key = juce::String (name) + ".json";
        const auto result = juce::JSON::parse (results.getChildFile (key));
        EXPECT_EQ (result["input"].toString(), (tmp / in).getFullPathName());
        EXPECT_EQ (result["output"].toString(), out.getChildFile (name).getFullPathName());
        EXPECT_TRUE (static_cast<bool> (result["skipped"]));
        // The result from before the full skip run, which holds the original render.
        const auto& was = resultsBefore.at (key);
        // The original render's result is carried through both skip runs.
        EXPECT_EQ (juce::JSON::toString (result["earlier"]),
                   juce::JSON::toString (juce::JSON::parse (juce::String::fromUTF8 (
                       static_cast<const char*> (was.getData()), static_cast<int> (was.getSize())))));
    }
    EXPECT_TRUE (outsBefore == contents (out)) << "an OUT changed";
}

// A results file is part of the entry's work: one that cannot be written fails
// it, by its path, though OUT was written. --quiet leaves out the skips and the
// tally, not the warnings.
TEST (RenderCli, AResultThatCannotBeWrittenFailsItsEntry)
{
    TempDir tmp;
    ASSERT_TRUE (writeShort (tmp / "a.wav") && writeShort (tmp / "b.wav"));
    ASSERT_TRUE ((tmp / "list.txt").replaceWithText ((tmp / "a.wav").getFullPathName() + "\n"
                                                     + (tmp / "b.wav").getFullPathName() + "\n"));
    const auto blocked = tmp / "results/a.wav.json";
    // A folder where a.wav's result would go, so it cannot be written.
    ASSERT_TRUE (blocked.createDirectory());
    const juce::StringArray args { "render", "--out-dir", (tmp / "out").getFullPathName(), "--list",
                                   (tmp / "list.txt").getFullPathName(), "--results",
                                   (tmp / "results").getFullPathName(), "--quiet" };

    auto run = veska (args, juce::ChildProcess::wantStdErr);
    EXPECT_EQ (run.exitCode, 2);
    // A leading newline lets the match start at the first line and forces it to start a line.
    EXPECT_TRUE (("\n" + run.output).contains ("\nveska: " + blocked.getFullPathName() + ": cannot be written ("))
        << run.output;
    EXPECT_FALSE (run.output.contains ("rendered,")) << "no tally: " << run.output;
    // OUT is written even though its result fails.
    EXPECT_TRUE ((tmp / "out/a.wav").existsAsFile());
    // b.wav is unaffected.
    EXPECT_TRUE (juce::JSON::parse (tmp / "results/b.wav.json").hasProperty ("master"));

    // With the blocker gone, both OUTs exist, so both entries are skipped.
    ASSERT_TRUE (blocked.deleteRecursively());
    auto skipping = args;
    skipping.add ("--skip-existing");
    run = veska (skipping, juce::ChildProcess::wantStdErr);
    EXPECT_EQ (run.exitCode, 0);
    // --quiet leaves out the skip messages and the tally.
    EXPECT_EQ (run.output, "") << "nothing to say of a skip";
    EXPECT_TRUE (static_cast<bool> (juce::JSON::parse (blocked)["skipped"]));
    // a.wav's result never existed, so there is nothing earlier to carry.
    EXPECT_FALSE (juce::JSON::parse (blocked).hasProperty ("earlier")) << "nothing was known of a's render";
    // b.wav's first result is carried on.
    EXPECT_TRUE (juce::JSON::parse (tmp / "results/b.wav.json")["earlier"].hasProperty ("master"));
}
} // namespace
