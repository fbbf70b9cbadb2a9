/*
 * Builds and reads the plug-in's VST3 component state in the forms a host keeps it: a bare state
 * chunk and a ".vstpreset" file around it. componentChunk appends the framework's trailer to a
 * processor state. vst3Preset wraps such a chunk in a preset file keyed by componentClassId, and
 * readVst3Preset takes the class ID and chunk back out with the SDK's reader. userPresetFolder
 * names the user's preset location.
 */
#include "bundle/Vst3Preset.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/base/funknown.h>
#include <public.sdk/source/common/memorystream.h>
#include <public.sdk/source/vst/vstpresetfile.h>

namespace zor::host
{
namespace
{
// The framework's VST3 component marks the end of its trailer with this text.
constexpr const char* privateDataMarker = "JUCEPrivateData";

// JUCE's own conversion turns the manufacturer and plug-in codes into the component interface's
// ID, whose first sizeof (TUID) bytes become the FUID.
Steinberg::FUID componentClassId()
{
    const auto id = juce::VST3ClientExtensions::convertJucePluginId (
        JucePlugin_ManufacturerCode, JucePlugin_PluginCode, juce::VST3ClientExtensions::InterfaceType::component);
    Steinberg::TUID tuid;
    std::memcpy (tuid, id.data(), sizeof (tuid));
    return Steinberg::FUID::fromTUID (tuid);
}
} // namespace

juce::MemoryBlock componentChunk (const juce::MemoryBlock& processorState)
{
    juce::MemoryOutputStream trailer;
    // The trailer is 8 zero bytes, the bypass tree, an 8-byte length and the marker text. The
    // length is the trailer size minus the leading 8 bytes, which is the tree's size: a 40-byte
    // tree gives 48 − 8 = 40.
    trailer.writeInt64 (0);
    juce::ValueTree privateData (privateDataMarker);
    privateData.setProperty ("Bypass", false, nullptr);
    privateData.writeToStream (trailer);
    trailer.writeInt64 (static_cast<juce::int64> (trailer.getDataSize() - sizeof (juce::int64)));
    trailer << privateDataMarker;

    auto chunk = processorState;
    chunk.append (trailer.getData(), trailer.getDataSize());
    return chunk;
}

juce::Result vst3Preset (const juce::MemoryBlock& chunk, juce::MemoryBlock& file)
{
    juce::MemoryBlock copy (chunk); // the SDK's stream wants writable memory
    Steinberg::MemoryStream component (copy.getData(), static_cast<Steinberg::TSize> (copy.getSize()));
    Steinberg::MemoryStream stream;
    // The SDK writes the header with the class ID, the component stream as the component state,
    // and the chunk list; if it cannot, nothing is written to `file`.
    if (! Steinberg::Vst::PresetFile::savePreset (&stream, componentClassId(), &component))
        return juce::Result::fail ("the state does not make a VST3 preset");
    file.replaceAll (stream.getData(), static_cast<size_t> (stream.getSize()));
    return juce::Result::ok();
}

juce::Result readVst3Preset (const juce::MemoryBlock& bytes, juce::String& classId, juce::MemoryBlock& chunk)
{
    juce::MemoryBlock copy (bytes);
    Steinberg::MemoryStream stream (copy.getData(), static_cast<Steinberg::TSize> (copy.getSize()));
    Steinberg::Vst::PresetFile preset (&stream);
    if (! preset.readChunkList())
        return juce::Result::fail ("not a VST3 preset file");
    // 32 hex digits plus the terminator.
    char id[33] = {};
    preset.getClassID().toString (id);
    classId = id;
    const auto* entry = preset.getEntry (Steinberg::Vst::kComponentState);
    // The offset and size come from the file itself, so they are checked against its length before
    // copying. Offset 48 with size 100 in a 120-byte file fails, since 148 > 120.
    if (entry == nullptr || entry->offset < 0 || entry->size < 0
        || static_cast<size_t> (entry->offset + entry->size) > bytes.getSize())
        return juce::Result::fail ("the preset holds no component state");
    chunk.replaceAll (static_cast<const char*> (bytes.getData()) + entry->offset, static_cast<size_t> (entry->size));
    return juce::Result::ok();
}

juce::File userPresetFolder()
{
    // ~/.vst3/presets, then the manufacturer's folder, then the plug-in's.
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
        .getChildFile (".vst3/presets")
        .getChildFile (JucePlugin_Manufacturer)
        .getChildFile (JucePlugin_Name);
}
} // namespace zor::host
