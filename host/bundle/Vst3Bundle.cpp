/*
 * Opens a built VST3 bundle on Linux in two ways. One loads its shared library with dlopen and
 * reads the factory's declared classes and program lists through the VST3 SDK interfaces. The
 * other goes through JUCE's VST3 hosting for a working instance. findBundleLibrary maps the bundle
 * folder to its Contents/<arch>-linux library, and both readFactory and loadBundle begin with it.
 * Module owns the library for one readFactory call: it enters the module before fetching the
 * factory, and releases the factory before exiting and closing. The component state functions
 * reach the IComponent inside a JUCE instance through its extensions visitor.
 */
#include "bundle/Vst3Bundle.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>
#include <public.sdk/source/common/memorystream.h>

#include <dlfcn.h>

namespace zor::host
{
namespace
{
// Used by defaultBundle to look for the bundle beside the executable, then under ~/.vst3.
const char* bundleName = "ZOR VESKA.vst3";

// Chosen at compile time, so the library looked for matches the host's own architecture. Targets
// that are neither x86_64 nor aarch64 fall back to "i386-linux".
juce::String archFolder()
{
#if defined(__x86_64__)
    return "x86_64-linux";
#elif defined(__aarch64__)
    return "aarch64-linux";
#else
    return "i386-linux";
#endif
}

juce::String fromChars (const char* text, size_t maxLength)
{
    // The SDK's fixed-size char fields need not end in a terminator. strnlen caps the length at
    // the field's size.
    return juce::String::fromUTF8 (text, (int) strnlen (text, maxLength));
}

// dlopen plus the Linux module entry/exit pair the VST3 module contract asks for.
class Module
{
public:
    // RTLD_NOW resolves every symbol at load time, so a missing one fails here rather than in a
    // later call. Each failure records `error` and leaves `factory` null, which is what callers
    // test.
    explicit Module (const juce::File& library)
    {
        handle = dlopen (library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
        {
            error = dlerror();
            return;
        }
        using EntryFn = bool (*) (void*);
        if (auto entry = reinterpret_cast<EntryFn> (dlsym (handle, "ModuleEntry"));
            entry == nullptr || ! entry (handle))
        {
            error = "ModuleEntry missing or failed";
            return;
        }
        // Set only after a successful ModuleEntry, so the destructor calls ModuleExit only for a
        // module that was entered.
        entered = true;
        using FactoryFn = Steinberg::IPluginFactory* (*) ();
        if (auto getFactory = reinterpret_cast<FactoryFn> (dlsym (handle, "GetPluginFactory")))
            factory = getFactory();
        if (factory == nullptr)
            error = "GetPluginFactory missing or returned nothing";
    }

    // Tears down in reverse: the factory is released, then ModuleExit runs, then the library is
    // closed.
    ~Module()
    {
        if (factory != nullptr)
            factory->release();
        if (entered)
            if (auto exitFn = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")))
                exitFn();
        if (handle != nullptr)
            dlclose (handle);
    }

    // `classIdBytes` is a class's 16-byte id. On success the object comes back with a reference
    // the caller must release, which Released does.
    template <typename Interface>
    Interface* create (const char* classIdBytes) const
    {
        void* object = nullptr;
        if (factory->createInstance (classIdBytes, Interface::iid, &object) != Steinberg::kResultOk)
            return nullptr;
        return static_cast<Interface*> (object);
    }

    void* handle = nullptr;
    bool entered = false;
    Steinberg::IPluginFactory* factory = nullptr;
    juce::String error;
};
// queryInterface hands back a counted reference, so each result here is held in a Released.
template <typename Interface>
Interface* query (Steinberg::FUnknown* object)
{
    void* result = nullptr;
    if (object == nullptr || object->queryInterface (Interface::iid, &result) != Steinberg::kResultOk)
        return nullptr;
    return static_cast<Interface*> (result);
}

// Releases its object once, at the end of its scope; a null pointer is allowed.
template <typename Interface>
struct Released
{
    Interface* ptr;
    ~Released()
    {
        if (ptr != nullptr)
            ptr->release();
    }
};

juce::String fromString128 (const Steinberg::Vst::String128 text)
{
    // String128 holds null-terminated UTF-16 text, which is read as such.
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}

// Brings up the first audio component with its controller, connected as a host
// would, and reads the controller's program lists.
std::vector<ProgramList> readProgramLists (const Module& module)
{
    std::vector<ProgramList> lists;
    Steinberg::PClassInfo componentInfo {};
    bool found = false;
    // The loop stops at the first class whose category is an audio effect class. Later ones are
    // not examined.
    for (Steinberg::int32 i = 0; i < module.factory->countClasses() && ! found; ++i)
        found = module.factory->getClassInfo (i, &componentInfo) == Steinberg::kResultOk
            && std::strcmp (componentInfo.category, kVstAudioEffectClass) == 0;
    if (! found)
        return lists;

    Released<Steinberg::Vst::IComponent> component { module.create<Steinberg::Vst::IComponent> (componentInfo.cid) };
    // Initialised with no host context.
    if (component.ptr == nullptr || component.ptr->initialize (nullptr) != Steinberg::kResultOk)
        return lists;

    Steinberg::TUID controllerId {};
    Released<Steinberg::Vst::IEditController> controller { nullptr };
    // A plug-in that names no separate controller leaves `controller` null. The result is then no
    // lists, though the component is still terminated.
    if (component.ptr->getControllerClassId (controllerId) == Steinberg::kResultOk)
        controller.ptr = module.create<Steinberg::Vst::IEditController> (controllerId);

    if (controller.ptr != nullptr && controller.ptr->initialize (nullptr) == Steinberg::kResultOk)
    {
        // Both sides are connected, as a host connects them, and disconnected in reverse before
        // the controller is terminated.
        Released<Steinberg::Vst::IConnectionPoint> componentPoint { query<Steinberg::Vst::IConnectionPoint> (
            component.ptr) };
        Released<Steinberg::Vst::IConnectionPoint> controllerPoint { query<Steinberg::Vst::IConnectionPoint> (
            controller.ptr) };
        const bool connected = componentPoint.ptr != nullptr && controllerPoint.ptr != nullptr;
        if (connected)
        {
            componentPoint.ptr->connect (controllerPoint.ptr);
            controllerPoint.ptr->connect (componentPoint.ptr);
        }

        if (Released<Steinberg::Vst::IUnitInfo> units { query<Steinberg::Vst::IUnitInfo> (controller.ptr) };
            units.ptr != nullptr)
        {
            for (Steinberg::int32 l = 0; l < units.ptr->getProgramListCount(); ++l)
            {
                Steinberg::Vst::ProgramListInfo listInfo {};
                if (units.ptr->getProgramListInfo (l, listInfo) != Steinberg::kResultOk)
                    continue;
                ProgramList list { fromString128 (listInfo.name), {} };
                for (Steinberg::int32 p = 0; p < listInfo.programCount; ++p)
                {
                    Steinberg::Vst::String128 name {};
                    // A program whose name cannot be read is left out, so later names shift down
                    // in the list.
                    if (units.ptr->getProgramName (listInfo.id, p, name) == Steinberg::kResultOk)
                        list.programs.add (fromString128 (name));
                }
                lists.push_back (list);
            }
        }

        if (connected)
        {
            controllerPoint.ptr->disconnect (componentPoint.ptr);
            componentPoint.ptr->disconnect (controllerPoint.ptr);
        }
        // The controller is terminated before the component that was initialised first.
        controller.ptr->terminate();
    }
    component.ptr->terminate();
    return lists;
}

// Each byte becomes two upper-case hex digits separated by spaces; bytes 0x0a and 0xff give "0A
// FF".
juce::String hexBytes (const void* data, size_t size)
{
    juce::StringArray bytes;
    for (size_t i = 0; i < size; ++i)
        bytes.add (juce::String::toHexString (static_cast<const uint8_t*> (data)[i]).paddedLeft ('0', 2).toUpperCase());
    return bytes.joinIntoString (" ");
}

// The shared library inside BUNDLE/Contents/<arch>-linux.
juce::Result findBundleLibrary (const juce::File& bundle, juce::File& library)
{
    if (! bundle.exists())
        return juce::Result::fail ("no such file or folder: " + bundle.getFullPathName());
    if (! bundle.isDirectory() || ! bundle.hasFileExtension (".vst3"))
        return juce::Result::fail ("not a VST3 bundle (a folder named *.vst3): " + bundle.getFullPathName());

    // The library is named after the folder. A bundle "Name.vst3" on x86_64 gives
    // Contents/x86_64-linux/Name.so.
    library = bundle.getChildFile ("Contents")
                  .getChildFile (archFolder())
                  .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
    if (! library.existsAsFile())
        return juce::Result::fail ("bundle has no " + archFolder() + " library: " + library.getFullPathName());
    return juce::Result::ok();
}
} // namespace

juce::Result readFactory (const juce::File& bundle, FactoryInfo& info)
{
    juce::File library;
    if (auto found = findBundleLibrary (bundle, library); found.failed())
        return found;

    Module module (library);
    if (module.factory == nullptr)
        return juce::Result::fail ("cannot load " + library.getFullPathName() + ": " + module.error);

    Steinberg::PFactoryInfo factoryInfo {};
    // Its result is not checked. The zeroed struct leaves the vendor, URL and email empty when
    // nothing is filled in.
    module.factory->getFactoryInfo (&factoryInfo);
    info.vendor = fromChars (factoryInfo.vendor, sizeof (factoryInfo.vendor));
    info.url = fromChars (factoryInfo.url, sizeof (factoryInfo.url));
    info.email = fromChars (factoryInfo.email, sizeof (factoryInfo.email));
    info.flags = factoryInfo.flags;

    Steinberg::IPluginFactory2* factory2 = nullptr;
    // IPluginFactory2 is optional. Without it, or when getClassInfo2 fails, a class falls back to
    // PClassInfo, leaving the sub-categories, vendor, versions and class flags at their defaults.
    module.factory->queryInterface (Steinberg::IPluginFactory2::iid, reinterpret_cast<void**> (&factory2));

    info.classes.clear();
    for (Steinberg::int32 i = 0; i < module.factory->countClasses(); ++i)
    {
        FactoryClass cls;
        Steinberg::PClassInfo2 info2 {};
        if (factory2 != nullptr && factory2->getClassInfo2 (i, &info2) == Steinberg::kResultOk)
        {
            cls.category = fromChars (info2.category, sizeof (info2.category));
            cls.name = fromChars (info2.name, sizeof (info2.name));
            cls.classIdHex = hexBytes (info2.cid, sizeof (info2.cid));
            cls.cardinality = info2.cardinality;
            cls.classFlags = info2.classFlags;
            cls.subCategories = fromChars (info2.subCategories, sizeof (info2.subCategories));
            cls.vendor = fromChars (info2.vendor, sizeof (info2.vendor));
            cls.version = fromChars (info2.version, sizeof (info2.version));
            cls.sdkVersion = fromChars (info2.sdkVersion, sizeof (info2.sdkVersion));
        }
        else
        {
            Steinberg::PClassInfo info1 {};
            module.factory->getClassInfo (i, &info1);
            cls.category = fromChars (info1.category, sizeof (info1.category));
            cls.name = fromChars (info1.name, sizeof (info1.name));
            cls.classIdHex = hexBytes (info1.cid, sizeof (info1.cid));
            cls.cardinality = info1.cardinality;
        }
        info.classes.push_back (cls);
    }
    if (factory2 != nullptr)
        factory2->release();

    // Runs while `module` is still loaded; the module is closed only when this function returns.
    info.programLists = readProgramLists (module);
    return juce::Result::ok();
}

std::unique_ptr<juce::AudioPluginInstance> loadBundle (const juce::File& bundle, double sampleRate, int blockSize,
                                                       juce::String& error)
{
    juce::File library;
    // Checked for a clear message only; JUCE loads from the bundle path itself.
    if (auto found = findBundleLibrary (bundle, library); found.failed())
    {
        error = found.getErrorMessage();
        return nullptr;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    // Only the first class JUCE reports is instantiated.
    format.findAllTypesForFile (types, bundle.getFullPathName());
    if (types.isEmpty())
    {
        error = "no VST3 plug-in class could be loaded from " + bundle.getFullPathName();
        return nullptr;
    }

    auto instance = format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
    if (instance == nullptr && error.isEmpty())
        error = "the plug-in could not be instantiated";
    return instance;
}

namespace
{
Steinberg::Vst::IComponent* componentOf (juce::AudioPluginInstance& plugin)
{
    // Only a VST3 instance calls visitVST3Client. Any other instance leaves `component` null,
    // which the callers report as "not a VST3 plug-in".
    struct Finder : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } finder;
    plugin.getExtensions (finder);
    return finder.component;
}
} // namespace

juce::Result getComponentState (juce::AudioPluginInstance& plugin, juce::MemoryBlock& chunk)
{
    auto* component = componentOf (plugin);
    if (component == nullptr)
        return juce::Result::fail ("not a VST3 plug-in");
    Steinberg::MemoryStream stream;
    if (component->getState (&stream) != Steinberg::kResultOk)
        return juce::Result::fail ("the component gave no state");
    // The stream's bytes are copied into `chunk`, replacing whatever it held.
    chunk.replaceAll (stream.getData(), static_cast<size_t> (stream.getSize()));
    return juce::Result::ok();
}

juce::Result setComponentState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& chunk)
{
    auto* component = componentOf (plugin);
    if (component == nullptr)
        return juce::Result::fail ("not a VST3 plug-in");
    // The stream takes a non-const pointer, so it is given a copy and the caller's const block is
    // left alone.
    juce::MemoryBlock copy (chunk);
    Steinberg::MemoryStream stream (copy.getData(), static_cast<Steinberg::TSize> (copy.getSize()));
    if (component->setState (&stream) != Steinberg::kResultOk)
        return juce::Result::fail ("the component refused the state");
    return juce::Result::ok();
}

juce::File defaultBundle()
{
    // A bundle beside the executable wins. Otherwise the path under ~/.vst3 is returned whether or
    // not it exists.
    const auto beside = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                            .getParentDirectory()
                            .getChildFile (bundleName);
    if (beside.isDirectory())
        return beside;
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
        .getChildFile (".vst3")
        .getChildFile (bundleName);
}
} // namespace zor::host
