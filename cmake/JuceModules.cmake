# Compiles the JUCE modules once into a static library that the plug-in, the
# command-line host and the tests all link. The plug-in clients and VST3 and LV2
# hosting share this build: with hosting on, the clients include the SDK headers
# only. The audio devices and players only the standalone application needs are
# a library of their own, so that nothing else links ALSA.
set(ZOR_JUCE_MODULES_DIR "${PROJECT_SOURCE_DIR}/.deps/juce/usr/share/juce/modules"
    CACHE PATH "Folder holding the JUCE 8 modules (juce_core, juce_events, ...)")

if(NOT EXISTS "${ZOR_JUCE_MODULES_DIR}/juce_core/juce_core.h")
  message(FATAL_ERROR "JUCE modules not found in ${ZOR_JUCE_MODULES_DIR}: run scripts/setup first")
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(ZOR_FONTS REQUIRED IMPORTED_TARGET freetype2 fontconfig)
find_package(Threads REQUIRED)

set(ZOR_JUCE_MODULE_NAMES
    juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
    juce_audio_basics juce_audio_formats juce_audio_processors juce_dsp)

set(zor_juce_sources)
set(zor_juce_available)
foreach(module IN LISTS ZOR_JUCE_MODULE_NAMES)
  file(GLOB module_sources "${ZOR_JUCE_MODULES_DIR}/${module}/${module}*.cpp"
       "${ZOR_JUCE_MODULES_DIR}/${module}/${module}*.c")
  list(APPEND zor_juce_sources ${module_sources})
  list(APPEND zor_juce_available JUCE_MODULE_AVAILABLE_${module}=1)
endforeach()

add_library(zor_juce STATIC ${zor_juce_sources})
set_target_properties(zor_juce PROPERTIES POSITION_INDEPENDENT_CODE ON)
# Third-party code: its warnings are not ours to fix.
target_compile_options(zor_juce PRIVATE -w)
target_include_directories(zor_juce SYSTEM PUBLIC
    "${ZOR_JUCE_MODULES_DIR}"
    "${ZOR_JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK")
# LV2 hosting compiles the lilv, serd, sord and sratom sources JUCE carries; the
# LV2 client and the host's own lilv calls need the LV2 headers and lilv's.
set(ZOR_LV2_SDK_DIR "${ZOR_JUCE_MODULES_DIR}/juce_audio_processors/format_types/LV2_SDK")
target_include_directories(zor_juce SYSTEM PRIVATE
    "${ZOR_LV2_SDK_DIR}" "${ZOR_LV2_SDK_DIR}/lv2" "${ZOR_LV2_SDK_DIR}/serd" "${ZOR_LV2_SDK_DIR}/sord"
    "${ZOR_LV2_SDK_DIR}/sord/src" "${ZOR_LV2_SDK_DIR}/sratom" "${ZOR_LV2_SDK_DIR}/lilv"
    "${ZOR_LV2_SDK_DIR}/lilv/src")
target_include_directories(zor_juce SYSTEM INTERFACE
    "${ZOR_LV2_SDK_DIR}" "${ZOR_LV2_SDK_DIR}/lv2" "${ZOR_LV2_SDK_DIR}/lilv")
target_compile_definitions(zor_juce PUBLIC
    ${zor_juce_available}
    JUCE_MODULE_AVAILABLE_juce_audio_plugin_client=1
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_STANDALONE_APPLICATION=0
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=1
    ${ZOR_PLUGIN_DEFINITIONS}
    $<$<CONFIG:Debug>:DEBUG=1 _DEBUG=1>)
target_link_libraries(zor_juce PUBLIC
    PkgConfig::ZOR_FONTS Threads::Threads png jpeg z FLAC vorbis vorbisenc vorbisfile ogg dl rt)

# ALSA, and JACK where a server runs (JUCE opens libjack at run time, so only its
# headers are needed here).
set(zor_juce_devices_sources)
foreach(module IN ITEMS juce_audio_devices juce_audio_utils)
  file(GLOB module_sources "${ZOR_JUCE_MODULES_DIR}/${module}/${module}*.cpp")
  list(APPEND zor_juce_devices_sources ${module_sources})
endforeach()
# Built only for what links it, so not in a sanitizer build's "all".
add_library(zor_juce_devices STATIC EXCLUDE_FROM_ALL ${zor_juce_devices_sources})
set_target_properties(zor_juce_devices PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_compile_options(zor_juce_devices PRIVATE -w)
target_compile_definitions(zor_juce_devices PUBLIC
    JUCE_MODULE_AVAILABLE_juce_audio_devices=1
    JUCE_MODULE_AVAILABLE_juce_audio_utils=1
    JUCE_ALSA=1
    JUCE_JACK=1)
target_link_libraries(zor_juce_devices PUBLIC zor_juce asound)
