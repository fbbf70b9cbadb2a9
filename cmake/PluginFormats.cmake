# Builds the processor (zor_plugin) as one format: JUCE's wrapper for it,
# juce_audio_plugin_client_<wrapper>.cpp, as a MODULE or an EXECUTABLE, laid out
# by zor_add_<layout> (target name) as the format's hosts look for it. The
# formats themselves are listed in plugin/CMakeLists.txt.
include(PluginBundle)
include(Vst3Bundle)
include(Lv2Bundle)
include(Standalone)

function(zor_add_plugin_format target kind wrapper layout)
  set(source "${ZOR_JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_${wrapper}.cpp")
  if(kind STREQUAL "MODULE")
    add_library(${target} MODULE "${source}")
  elseif(kind STREQUAL "EXECUTABLE")
    add_executable(${target} "${source}")
  else()
    message(FATAL_ERROR "${target}: a format is a MODULE or an EXECUTABLE, not ${kind}")
  endif()
  # JUCE's code, not ours: its warnings are not ours to fix.
  target_compile_options(${target} PRIVATE -w)
  target_link_libraries(${target} PRIVATE zor_plugin)
  cmake_language(CALL zor_add_${layout} ${target} "${ZOR_PLUGIN_NAME}")
endfunction()
