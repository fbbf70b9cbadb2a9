/*
 * Prints a plug-in's self-description to standard output. runInfo takes at most one argument: an
 * LV2 bundle folder or plug-in URI goes to describeLv2, and anything else, or nothing, is treated
 * as a bundle whose factory readFactory reads. Each path first reads the static description and
 * stops if that fails, then loads the plug-in at 48000 Hz with 512-sample blocks. It then prints
 * the header, the description, parameters, bus layouts and latency, and the factory path adds
 * program lists last. printLatency comes after the read-only queries because it re-prepares,
 * processes and releases the plug-in once per sample rate.
 */
#include "bundle/Lv2Bundle.h"
#include "bundle/Vst3Bundle.h"
#include "cli/Commands.h"
#include "cli/Options.h"

#include <iostream>

namespace zor::host::cli
{
namespace
{
void print (const juce::String& line) { std::cout << line << '\n'; }

// Quoting keeps an empty field visible as a pair of quotes rather than a gap in the line.
juce::String quoted (const juce::String& text) { return text.quoted(); }

void printFactory (const FactoryInfo& factory)
{
    print ("Factory: vendor " + quoted (factory.vendor) + ", url " + quoted (factory.url) + ", e-mail "
           + quoted (factory.email) + ", flags " + juce::String (factory.flags));
    print ("Classes: " + juce::String ((int) factory.classes.size()));
    for (size_t i = 0; i < factory.classes.size(); ++i)
    {
        const auto& cls = factory.classes[i];
        // Classes are numbered by their position in the factory, starting at 0.
        print ("  [" + juce::String ((int) i) + "] " + quoted (cls.category) + " " + quoted (cls.name));
        print ("      class ID      " + cls.classIdHex);
        print ("      sub-categories " + quoted (cls.subCategories) + ", flags " + juce::String (cls.classFlags)
               + ", cardinality " + juce::String (cls.cardinality));
        print ("      vendor " + quoted (cls.vendor) + ", version " + quoted (cls.version) + ", SDK "
               + quoted (cls.sdkVersion));
    }
}

void printParameters (juce::AudioPluginInstance& plugin)
{
    const auto& params = plugin.getParameters();
    print ("Parameters: " + juce::String (params.size()));
    for (auto* param : params)
    {
        // Only parameters of the hosted kind carry an ID; any other parameter prints an empty,
        // padded ID so the columns still line up.
        const auto id = dynamic_cast<juce::HostedAudioProcessorParameter*> (param) != nullptr
            ? static_cast<juce::HostedAudioProcessorParameter*> (param)->getParameterID()
            : juce::String();
        const auto def = param->getDefaultValue();
        // Padding widens short fields to align the columns but does not shorten long ones, so a
        // long ID or name pushes the rest of its line to the right. Names and value texts are
        // requested with a 64-character limit.
        print ("  [" + juce::String (param->getParameterIndex()) + "] id " + id.paddedRight (' ', 10) + " "
               + quoted (param->getName (64)).paddedRight (' ', 12) + " default " + juce::String (def, 6) + " "
               + quoted (param->getText (def, 64)));
    }
}

void printLayouts (juce::AudioPluginInstance& plugin)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        const char* name;
        Set in, out;
    };
    // Each case offers exactly one input bus and one output bus, so "refused" means the plug-in
    // rejected that exact pairing.
    const Case cases[] = {
        { "mono -> mono", Set::mono(), Set::mono() },
        { "stereo -> stereo", Set::stereo(), Set::stereo() },
        { "mono -> stereo", Set::mono(), Set::stereo() },
        { "stereo -> mono", Set::stereo(), Set::mono() },
        { "5.1 -> 5.1", Set::create5point1(), Set::create5point1() },
    };
    print ("Bus layouts:");
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        // 18 columns fits the longest case name, "stereo -> stereo" at 16 characters, and leaves a
        // gap before the verdict.
        print (juce::String ("  ") + juce::String (c.name).paddedRight (' ', 18)
               + (plugin.checkBusesLayoutSupported (layout) ? "accepted" : "refused"));
    }
}

// An LV2 plug-in reports its latency through a port, which a host reads after
// running it; a VST3 one at prepare. One block of silence serves both.
void printLatency (juce::AudioPluginInstance& plugin)
{
    print ("Latency after prepare and one block:");
    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        // The rate and block size are set before prepareToPlay, so the plug-in is prepared with
        // the values it will then be run at.
        plugin.setRateAndBufferSizeDetails (rate, 512);
        plugin.prepareToPlay (rate, 512);
        // One buffer serves as both input and output, so it needs as many channels as the larger
        // side; clearing it makes the block silence.
        juce::AudioBuffer<float> block (
            std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()), 512);
        block.clear();
        juce::MidiBuffer midi;
        plugin.processBlock (block, midi);
        print ("  " + juce::String (rate, 0) + " Hz: " + juce::String (plugin.getLatencySamples()) + " samples");
        // Released so that the next rate prepares the plug-in afresh.
        plugin.releaseResources();
    }
}

void printLv2 (const Lv2Description& d)
{
    print ("LV2: " + d.uri + ", class " + quoted (d.pluginClass) + ", library " + d.library.getFullPathName());
    print ("Author: " + quoted (d.vendor) + ", e-mail " + quoted (d.vendorEmail) + ", homepage "
           + quoted (d.vendorHomepage));
    print ("Ports: " + juce::String ((int) d.ports.size()));
    for (const auto& port : d.ports)
        print ("  [" + juce::String (port.index) + "] " + port.symbol.paddedRight (' ', 14) + " "
               + port.classes.joinIntoString (" ") + (port.properties.isEmpty() ? "" : " (")
               + port.properties.joinIntoString (", ") + (port.properties.isEmpty() ? "" : ")"));
    // A negative index means the description found no latency port.
    print ("Latency port: " + (d.latencyPort >= 0 ? juce::String (d.latencyPort) : juce::String ("none")));
    print ("Declared parameters: " + juce::String ((int) d.parameters.size()));
    for (const auto& p : d.parameters)
        print ("  " + quoted (p.label).paddedRight (' ', 12) + " " + juce::String (p.minimum) + ".."
               + juce::String (p.maximum) + ", default " + juce::String (p.defaultValue)
               + (p.scalePoints.isEmpty() ? "" : " (" + p.scalePoints.joinIntoString (", ") + ")") + "  " + p.uri);
    print ("Required features: " + d.requiredFeatures.joinIntoString (", "));
    print ("Extension data: " + d.extensionData.joinIntoString (", "));
    print ("UIs: " + d.uis.joinIntoString (", "));
    juce::StringArray presets;
    for (const auto& preset : d.presets)
        presets.add (quoted (preset.label));
    // With no presets this prints just "Presets: 0"; with two it prints, for example, Presets: 2
    // "A", "B".
    print ("Presets: " + juce::String ((int) d.presets.size()) + (presets.isEmpty() ? "" : " ")
           + presets.joinIntoString (", "));
}

// An LV2 bundle (a folder ending in .lv2) or a plug-in URI, as an LV2 host sees it.
Outcome describeLv2 (const juce::String& bundleOrUri)
{
    Lv2Description description;
    // The description is read with the same 48000 Hz and 512-sample settings that the load below
    // uses, and a failed read returns before anything is loaded.
    if (auto read = describeLv2Bundle (bundleOrUri, 48000.0, 512, description); read.failed())
        return Failure::because (read);
    juce::String error;
    auto plugin = loadLv2Bundle (bundleOrUri, 48000.0, 512, error);
    if (plugin == nullptr)
        return Failure::because (error);

    print ("Bundle: " + description.bundle.getFullPathName());
    print ("Plug-in: " + quoted (description.name) + " by " + quoted (description.vendor) + ", version "
           + description.version);
    printLv2 (description);
    printParameters (*plugin);
    printLayouts (*plugin);
    printLatency (*plugin);
    return {};
}

bool isUri (const juce::String& given)
{
    return given.startsWith ("urn:") || given.startsWith ("http://") || given.startsWith ("https://");
}

bool namesLv2 (const juce::String& given)
{
    // A trailing slash is trimmed first, so "amp.lv2/" and "AMP.LV2" both name an LV2 bundle.
    return isUri (given) || given.trimCharactersAtEnd ("/").endsWithIgnoreCase (".lv2");
}

void printPrograms (const FactoryInfo& factory)
{
    print ("Program lists: " + juce::String ((int) factory.programLists.size()));
    for (const auto& list : factory.programLists)
    {
        print ("  " + quoted (list.name) + ": " + juce::String (list.programs.size()) + " program(s)");
        for (int i = 0; i < list.programs.size(); ++i)
            print ("    [" + juce::String (i) + "] " + quoted (list.programs[i]));
    }
}
} // namespace

juce::StringArray infoForms() { return { "[BUNDLE]" }; }

Outcome runInfo (const Command& self, const juce::StringArray& args)
{
    // The bundle, whatever it looks like, and nothing else.
    OptionTable<juce::StringArray> arguments;
    // An empty prefix makes every argument positional, so even "--help" is taken as a bundle name;
    // only "--" still ends the options, and it is not passed on itself.
    arguments.grammar.optionPrefix = {};
    arguments.positional = atMostOne;
    juce::StringArray given;
    bool help = false;
    // atMostOne fails on a second argument, and that failure becomes the usage message.
    if (arguments.parse (args, given, help).failed())
        return Failure::usage (self.usage());
    // A URI is passed on unchanged; a bundle path is made absolute against the working directory.
    if (! given.isEmpty() && namesLv2 (given[0]))
        return describeLv2 (isUri (given[0])
                                ? given[0]
                                : juce::File::getCurrentWorkingDirectory().getChildFile (given[0]).getFullPathName());
    const auto bundle =
        given.isEmpty() ? defaultBundle() : juce::File::getCurrentWorkingDirectory().getChildFile (given[0]);

    FactoryInfo factory;
    // The factory is read before the plug-in is loaded, so an unreadable bundle fails without any
    // loading.
    if (auto read = readFactory (bundle, factory); read.failed())
        return Failure::because (read);
    juce::String error;
    auto plugin = loadBundle (bundle, 48000.0, 512, error);
    if (plugin == nullptr)
        return Failure::because (error);

    print ("Bundle: " + bundle.getFullPathName());
    print ("Plug-in: " + quoted (plugin->getName()) + " by " + quoted (plugin->getPluginDescription().manufacturerName)
           + ", version " + plugin->getPluginDescription().version);
    printFactory (factory);
    printParameters (*plugin);
    printLayouts (*plugin);
    printLatency (*plugin);
    printPrograms (factory);
    return {};
}
} // namespace zor::host::cli
