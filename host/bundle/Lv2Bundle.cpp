/*
 * Reads an LV2 bundle's description through lilv and makes instances of it through JUCE's LV2
 * hosting. findLv2Bundle turns the argument into a bundle folder, either directly or by searching
 * JUCE's default LV2 folders for a URI. readLv2Bundle loads only that folder into a fresh lilv
 * world and fills the Turtle half of Lv2Description. loadLv2Bundle runs both steps, then asks JUCE
 * for an instance and checks that it is the same URI. describeLv2Bundle adds what a prepared
 * instance reports. World, OwnedNode and OwnedNodes tie lilv objects to scope so that each owned
 * node is freed once.
 */
#include "bundle/Lv2Bundle.h"

#include <lilv/lilv.h>

#include <algorithm>
#include <utility>

namespace zor::host
{
namespace
{
// Namespace prefixes that World::uri joins with a local name, for example lv2Core with "minimum"
// to make the lv2:minimum predicate.
constexpr const char* lv2Core = "http://lv2plug.in/ns/lv2core#";
constexpr const char* rdfs = "http://www.w3.org/2000/01/rdf-schema#";
constexpr const char* rdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr const char* doap = "http://usefulinc.com/ns/doap#";
constexpr const char* patch = "http://lv2plug.in/ns/ext/patch#";
constexpr const char* presets = "http://lv2plug.in/ns/ext/presets#";

// lilv hands out some nodes and collections to the caller, others it keeps;
// these own only the former.
struct OwnedNode
{
    // Copying is deleted and no move is declared, so these are made only in place. They are
    // returned as prvalues, which C++17 constructs directly in the caller. A null node is held as
    // well, and the code below tests `node` for it.
    explicit OwnedNode (LilvNode* n)
        : node (n)
    {
    }
    OwnedNode (const OwnedNode&) = delete;
    OwnedNode& operator= (const OwnedNode&) = delete;
    ~OwnedNode() { lilv_node_free (node); }
    LilvNode* node;
};

struct OwnedNodes
{
    explicit OwnedNodes (LilvNodes* n)
        : nodes (n)
    {
    }
    OwnedNodes (const OwnedNodes&) = delete;
    OwnedNodes& operator= (const OwnedNodes&) = delete;
    ~OwnedNodes() { lilv_nodes_free (nodes); }
    LilvNodes* nodes;
};

// A world of its own that sees only what it is told to load: the description
// is of this bundle, whatever else is installed.
class World
{
public:
    // Each World starts empty and sees only what its user loads. In every function here, nodes are
    // declared after the world, so they are destroyed before lilv_world_free runs.
    World()
        : world (lilv_world_new())
    {
    }
    World (const World&) = delete;
    World& operator= (const World&) = delete;
    ~World() { lilv_world_free (world); }

    // With the default empty local name, a full URI can be passed as `prefix`, as findLv2Bundle
    // does.
    OwnedNode uri (const juce::String& prefix, const char* localName = "") const
    {
        return OwnedNode (lilv_new_uri (world, (prefix + localName).toRawUTF8()));
    }

    // The first object of (subject, predicate), or an empty node.
    OwnedNode get (const LilvNode* subject, const juce::String& prefix, const char* localName) const
    {
        const auto predicate = uri (prefix, localName);
        return OwnedNode (lilv_world_get (world, subject, predicate.node, nullptr));
    }

    OwnedNodes all (const LilvNode* subject, const juce::String& prefix, const char* localName) const
    {
        const auto predicate = uri (prefix, localName);
        return OwnedNodes (lilv_world_find_nodes (world, subject, predicate.node, nullptr));
    }

    LilvWorld* world;
};

juce::String text (const LilvNode* node)
{
    // A null node gives an empty string, so absent optional values such as an author's email or a
    // label come out empty.
    return node != nullptr ? juce::String::fromUTF8 (lilv_node_as_string (node)) : juce::String();
}

float number (const OwnedNode& node, float otherwise)
{
    // Only numeric literals count. A missing or non-numeric value gives `otherwise`; for example,
    // a parameter with no lv2:maximum gets 1.0.
    return node.node != nullptr && (lilv_node_is_float (node.node) || lilv_node_is_int (node.node))
        ? lilv_node_as_float (node.node)
        : otherwise;
}

// "http://lv2plug.in/ns/lv2core#AudioPort" -> "AudioPort"
juce::String localName (const LilvNode* node)
{
    const auto uri = text (node);
    // When neither '#' nor '/' occurs, `cut` is -1 and substring(0) returns the whole text.
    const auto cut = std::max (uri.lastIndexOfChar ('#'), uri.lastIndexOfChar ('/'));
    return uri.substring (cut + 1);
}

template <typename Fn>
void forEach (const LilvNodes* nodes, Fn&& fn)
{
    LILV_FOREACH (nodes, i, nodes)
    fn (lilv_nodes_get (nodes, i));
}

juce::StringArray texts (const LilvNodes* nodes, bool local)
{
    juce::StringArray result;
    // Local names serve classes and properties; full URIs serve required features and extension
    // data.
    forEach (nodes, [&] (const LilvNode* node) { result.add (local ? localName (node) : text (node)); });
    return result;
}

juce::File fileOf (const LilvNode* uri)
{
    // lilv_file_uri_parse gives null for a URI that is not a file URI. Otherwise it returns a
    // string lilv allocated, which is freed with lilv_free.
    char* path = lilv_file_uri_parse (lilv_node_as_uri (uri), nullptr);
    if (path == nullptr)
        return {};
    const juce::File file (juce::String::fromUTF8 (path));
    lilv_free (path);
    return file;
}

std::vector<Lv2Port> readPorts (const LilvPlugin* plugin)
{
    std::vector<Lv2Port> ports;
    // Ports are listed in index order. The port's name and properties come back as new objects the
    // caller owns, so only they are wrapped; the symbol and classes stay lilv's.
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, i);
        const OwnedNode name (lilv_port_get_name (plugin, port));
        const OwnedNodes properties (lilv_port_get_properties (plugin, port));
        ports.push_back ({ static_cast<int> (i), text (lilv_port_get_symbol (plugin, port)), text (name.node),
                           texts (lilv_port_get_classes (plugin, port), true), texts (properties.nodes, true) });
    }
    return ports;
}

std::vector<Lv2Parameter> readParameters (const World& world, const LilvPlugin* plugin)
{
    std::vector<Lv2Parameter> parameters;
    // Parameters are the objects of patch:writable on the plug-in, so a parameter that is only
    // readable is not listed.
    const auto writable = world.all (lilv_plugin_get_uri (plugin), patch, "writable");
    forEach (writable.nodes,
             [&] (const LilvNode* node)
             {
                 Lv2Parameter p;
                 p.uri = text (node);
                 p.label = text (world.get (node, rdfs, "label").node);
                 p.minimum = number (world.get (node, lv2Core, "minimum"), 0.0f);
                 p.maximum = number (world.get (node, lv2Core, "maximum"), 1.0f);
                 // The default falls back to the minimum. A range of -24 to 0 with no lv2:default
                 // gets -24.
                 p.defaultValue = number (world.get (node, lv2Core, "default"), p.minimum);
                 const auto properties = world.all (node, lv2Core, "portProperty");
                 // Matched by local name, so any namespace's "toggled" property counts.
                 p.toggled = texts (properties.nodes, true).contains ("toggled");

                 std::vector<std::pair<float, juce::String>> points;
                 const auto scalePoints = world.all (node, lv2Core, "scalePoint");
                 forEach (scalePoints.nodes,
                          [&] (const LilvNode* point)
                          {
                              // A point without rdf:value sorts as 0. One without a label adds an
                              // empty string.
                              points.emplace_back (number (world.get (point, rdf, "value"), 0.0f),
                                                   text (world.get (point, rdfs, "label").node));
                          });
                 // Sorted by value so the labels run lowest first. std::sort is not stable, so
                 // points with equal values keep no set order.
                 std::sort (points.begin(), points.end(),
                            [] (const auto& a, const auto& b) { return a.first < b.first; });
                 for (const auto& point : points)
                     p.scalePoints.add (point.second);
                 parameters.push_back (p);
             });
    return parameters;
}

std::vector<Lv2Preset> readPresets (const World& world, const LilvPlugin* plugin)
{
    std::vector<Lv2Preset> result;
    // lilv_plugin_get_related gives the presets that point at this plug-in.
    const auto presetClass = world.uri (presets, "Preset");
    const OwnedNodes related (lilv_plugin_get_related (plugin, presetClass.node));
    forEach (related.nodes,
             [&] (const LilvNode* preset)
             {
                 // The preset's own resource is loaded before its rdfs:label is read, because the
                 // world may not have read that resource yet.
                 lilv_world_load_resource (world.world, preset);
                 result.push_back ({ text (preset), text (world.get (preset, rdfs, "label").node) });
             });
    return result;
}

// "0.1.0" from doap:release's revision, else lv2:minorVersion.microVersion.
juce::String readVersion (const World& world, const LilvNode* uri)
{
    // For example, lv2:minorVersion 1 and lv2:microVersion 2 with no doap:release give "1.2". The
    // major version is not part of it.
    const auto release = world.get (uri, doap, "release");
    if (release.node != nullptr)
        if (const auto revision = world.get (release.node, doap, "revision"); revision.node != nullptr)
            return text (revision.node);
    const auto minor = world.get (uri, lv2Core, "minorVersion");
    const auto micro = world.get (uri, lv2Core, "microVersion");
    if (minor.node == nullptr || micro.node == nullptr)
        return {};
    return juce::String (lilv_node_as_int (minor.node)) + "." + juce::String (lilv_node_as_int (micro.node));
}

// "urn:...", "http://...": a scheme before the first colon.
bool hasUriScheme (const juce::String& s)
{
    // "urn:x" passes. "./a:b" fails because of its first character, and "my plug:in" fails because
    // of the space before the colon.
    const auto colon = s.indexOfChar (':');
    return colon > 0 && juce::CharacterFunctions::isLetter (s[0])
        && s.substring (0, colon).containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
}

bool isLv2Instance (const juce::AudioPluginInstance& plugin)
{
    // Compares the format name in the instance's description, so instances from other formats are
    // left alone by the state functions.
    return plugin.getPluginDescription().pluginFormatName == juce::LV2PluginFormat::getFormatName();
}
} // namespace

juce::Result findLv2Bundle (const juce::String& bundleOrUri, juce::File& bundle)
{
    if (bundleOrUri.isEmpty())
        return juce::Result::fail ("no LV2 bundle or URI given");

    // A relative argument is taken from the working directory. An existing path always wins over a
    // URI reading. A string with no scheme that names nothing fails below as a missing file rather
    // than being searched for.
    if (const auto asFile = juce::File::getCurrentWorkingDirectory().getChildFile (bundleOrUri);
        asFile.exists() || ! hasUriScheme (bundleOrUri))
    {
        bundle = asFile;
        if (! bundle.exists())
            return juce::Result::fail ("no such file or folder: " + bundle.getFullPathName());
        if (! bundle.isDirectory() || ! bundle.getChildFile ("manifest.ttl").existsAsFile())
            return juce::Result::fail ("not an LV2 bundle (a folder with a manifest.ttl): " + bundle.getFullPathName());
        return juce::Result::ok();
    }

    // The folders JUCE's hosting reads, in its order: the first copy of a URI wins.
    const auto folders = juce::LV2PluginFormat().getDefaultLocationsToSearch();
    World world;
    // The search folders are joined with ':' into lilv's LV2_PATH option before everything is
    // loaded.
    const OwnedNode path (lilv_new_string (world.world, folders.toStringWithSeparator (":").toRawUTF8()));
    lilv_world_set_option (world.world, LILV_OPTION_LV2_PATH, path.node);
    lilv_world_load_all (world.world);
    const auto uri = world.uri (bundleOrUri);
    // The plug-in collection belongs to the world, so it is not freed here.
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world.world), uri.node);
    if (plugin == nullptr)
        return juce::Result::fail ("no LV2 plug-in " + bundleOrUri + " in " + folders.toString());
    // fileOf gives an empty File when the bundle URI is not a file URI.
    bundle = fileOf (lilv_plugin_get_bundle_uri (plugin));
    return juce::Result::ok();
}

juce::Result readLv2Bundle (const juce::File& bundle, Lv2Description& description)
{
    // Repeated from findLv2Bundle because readLv2Bundle is also called on its own.
    if (! bundle.isDirectory() || ! bundle.getChildFile ("manifest.ttl").existsAsFile())
        return juce::Result::fail ("not an LV2 bundle (a folder with a manifest.ttl): " + bundle.getFullPathName());

    World world;
    // The trailing separator makes the file URI name a folder, which lilv expects of a bundle URI.
    const OwnedNode bundleUri (lilv_new_file_uri (
        world.world, nullptr, juce::File::addTrailingSeparator (bundle.getFullPathName()).toRawUTF8()));
    lilv_world_load_bundle (world.world, bundleUri.node);

    const auto* plugins = lilv_world_get_all_plugins (world.world);
    if (lilv_plugins_size (plugins) == 0)
        return juce::Result::fail ("its manifest.ttl names no plug-in: " + bundle.getFullPathName());
    // Only the first plug-in the bundle declares is described; any others are ignored.
    const auto* plugin = lilv_plugins_get (plugins, lilv_plugins_begin (plugins));
    if (! lilv_plugin_verify (plugin))
        return juce::Result::fail ("the description of " + text (lilv_plugin_get_uri (plugin))
                                   + " lacks a name, a library or a port's type: " + bundle.getFullPathName());

    const auto* uri = lilv_plugin_get_uri (plugin);
    // These getters return new nodes and collections that the caller owns, so each is wrapped to
    // be freed when the function returns.
    const OwnedNode name (lilv_plugin_get_name (plugin));
    const OwnedNode vendor (lilv_plugin_get_author_name (plugin));
    const OwnedNode email (lilv_plugin_get_author_email (plugin));
    const OwnedNode homepage (lilv_plugin_get_author_homepage (plugin));
    const OwnedNodes required (lilv_plugin_get_required_features (plugin));
    const OwnedNodes extensions (lilv_plugin_get_extension_data (plugin));
    const auto types = world.all (uri, rdf, "type");

    description.bundle = bundle;
    description.library = fileOf (lilv_plugin_get_library_uri (plugin));
    description.uri = text (uri);
    description.name = text (name.node);
    description.vendor = text (vendor.node);
    description.vendorEmail = text (email.node);
    description.vendorHomepage = text (homepage.node);
    description.version = readVersion (world, uri);
    description.pluginClass = texts (types.nodes, true).joinIntoString (", ");
    description.ports = readPorts (plugin);
    // -1 when the plug-in has no latency port.
    description.latencyPort =
        lilv_plugin_has_latency (plugin) ? static_cast<int> (lilv_plugin_get_latency_port_index (plugin)) : -1;
    description.parameters = readParameters (world, plugin);
    description.presets = readPresets (world, plugin);
    description.requiredFeatures = texts (required.nodes, false);
    description.extensionData = texts (extensions.nodes, false);

    description.uis.clear();
    // Each UI is listed as its URI followed by its classes in parentheses. The collection is the
    // caller's, hence lilv_uis_free after the loop.
    auto* uis = lilv_plugin_get_uis (plugin);
    LILV_FOREACH (uis, i, uis)
    {
        const auto* ui = lilv_uis_get (uis, i);
        description.uis.add (text (lilv_ui_get_uri (ui)) + " ("
                             + texts (lilv_ui_get_classes (ui), true).joinIntoString (", ") + ")");
    }
    lilv_uis_free (uis);
    return juce::Result::ok();
}

std::unique_ptr<juce::AudioPluginInstance> loadLv2Bundle (const juce::String& bundleOrUri, double sampleRate,
                                                          int blockSize, juce::String& error)
{
    juce::File bundle;
    Lv2Description turtle;
    if (auto found = findLv2Bundle (bundleOrUri, bundle); found.failed())
    {
        error = found.getErrorMessage();
        return nullptr;
    }
    if (auto read = readLv2Bundle (bundle, turtle); read.failed())
    {
        error = read.getErrorMessage();
        return nullptr;
    }

    juce::LV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    // JUCE's hosting identifies a plug-in by its URI. No type, or a type with another URI, means
    // this folder's copy is not the one hosts would load.
    if (types.isEmpty() || types[0]->fileOrIdentifier != turtle.uri)
    {
        // lilv keeps the first bundle it met for a URI and ignores later ones.
        juce::File first;
        // The URI is searched in the standard folders. If that finds this same folder, or nothing,
        // the fault is reported as JUCE finding no plug-in here.
        if (findLv2Bundle (turtle.uri, first).wasOk() && first != bundle)
            error = "LV2 hosts load " + turtle.uri + " from " + first.getFullPathName() + ", not from "
                + bundle.getFullPathName() + ": remove that copy to load this one";
        else
            error = "JUCE's LV2 hosting found no plug-in in " + bundle.getFullPathName();
        return nullptr;
    }

    auto instance = format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
    // Some failures leave `error` empty, and callers report this text instead.
    if (instance == nullptr && error.isEmpty())
        error = "the plug-in could not be instantiated";
    return instance;
}

juce::Result describeLv2Bundle (const juce::String& bundleOrUri, double sampleRate, int blockSize,
                                Lv2Description& description)
{
    juce::File bundle;
    if (auto found = findLv2Bundle (bundleOrUri, bundle); found.failed())
        return found;
    if (auto read = readLv2Bundle (bundle, description); read.failed())
        return read;

    juce::String error;
    // Passing the found folder's full path makes loadLv2Bundle's own search take the file branch
    // and reach the same folder. The Turtle files are therefore read twice.
    auto plugin = loadLv2Bundle (bundle.getFullPathName(), sampleRate, blockSize, error);
    if (plugin == nullptr)
        return juce::Result::fail (error);

    description.inputChannels = plugin->getTotalNumInputChannels();
    description.outputChannels = plugin->getTotalNumOutputChannels();

    // An LV2 plug-in reports its latency through a port that it writes while it
    // runs, so a host learns it from one block.
    plugin->setRateAndBufferSizeDetails (sampleRate, blockSize);
    plugin->prepareToPlay (sampleRate, blockSize);
    // One buffer sized for the larger channel count serves both input and output, since
    // processBlock works in place.
    juce::AudioBuffer<float> silence (std::max (description.inputChannels, description.outputChannels), blockSize);
    silence.clear();
    juce::MidiBuffer midi;
    plugin->processBlock (silence, midi);
    description.latencySamples = plugin->getLatencySamples();
    plugin->releaseResources();

    description.programs.clear();
    for (int i = 0; i < plugin->getNumPrograms(); ++i)
        description.programs.add (plugin->getProgramName (i));

    // In the instance's order, each with the text it gives its default. JUCE's
    // hosting names a parameter "des:" and its URI.
    std::vector<Lv2Parameter> ordered;
    description.defaultTexts.clear();
    // Instance parameters with no declared URI are skipped. Declared parameters the instance does
    // not expose are dropped from description.parameters, which keeps defaultTexts aligned with
    // it.
    for (auto* param : plugin->getParameters())
    {
        const auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (param);
        const auto id = hosted != nullptr ? hosted->getParameterID() : juce::String();
        const auto match = std::find_if (description.parameters.begin(), description.parameters.end(),
                                         [&] (const Lv2Parameter& p) { return "des:" + p.uri == id; });
        if (match == description.parameters.end())
            continue;
        ordered.push_back (*match);
        // The default's text is asked for at most 64 characters.
        description.defaultTexts.add (param->getText (param->getDefaultValue(), 64));
    }
    description.parameters = ordered;
    return juce::Result::ok();
}

juce::MemoryBlock getLv2State (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock state;
    // A non-LV2 instance yields an empty block.
    if (isLv2Instance (plugin))
        plugin.getStateInformation (state);
    return state;
}

void setLv2State (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& state)
{
    // A non-LV2 instance is left untouched.
    if (isLv2Instance (plugin))
        plugin.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
}
} // namespace zor::host
