#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace
{
// Each bundle's library offers its format's entry points and nothing of the
// LV2 hosting compiled into the same JUCE library: lilv, serd, sord and sratom
// declare their functions exported, and a host that has its own copies could
// otherwise find ours.
TEST (FormatExports, EntryPointsOnlyNoHostingLibraries)
{
    struct Case
    {
        juce::File library;
        std::vector<const char*> exported;
    };
    const Case cases[] = {
        { juce::File (ZOR_TEST_BUNDLE).getChildFile ("Contents/x86_64-linux/ZOR VESKA.so"),
          { "GetPluginFactory", "ModuleEntry", "ModuleExit" } },
        { juce::File (ZOR_TEST_LV2_BUNDLE).getChildFile ("ZOR VESKA.so"), { "lv2_descriptor", "lv2ui_descriptor" } },
    };
    const char* hidden[] = { "lilv_world_new", "lilv_plugin_get_uri", "serd_reader_new", "sord_new", "sratom_new" };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.library.getFullPathName());
        // Opened as a host scanning it would, and only looked up.
        auto* handle = dlopen (c.library.getFullPathName().toRawUTF8(), RTLD_LAZY | RTLD_LOCAL);
        ASSERT_NE (handle, nullptr) << dlerror();
        for (const auto* name : c.exported)
            EXPECT_NE (dlsym (handle, name), nullptr) << name;
        for (const auto* name : hidden)
            EXPECT_EQ (dlsym (handle, name), nullptr) << name;
        dlclose (handle);
    }
}
} // namespace
