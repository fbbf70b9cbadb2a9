# Lays a MODULE target out as an LV2 bundle:
#   <name>.lv2/<name>.so
#   <name>.lv2/manifest.ttl, dsp.ttl, ui.ttl  (written by JUCE's manifest helper,
#                                              which asks the built library itself)
# and installs the bundle into ZOR_INSTALL_LV2_DIR (InstallLayout.cmake).

# JUCE's helper is one source file: it loads the library and calls the client's
# own writer, so the Turtle always describes the code beside it.
add_executable(zor_lv2_manifest EXCLUDE_FROM_ALL
    "${ZOR_JUCE_MODULES_DIR}/juce_audio_plugin_client/LV2/juce_LV2ManifestHelper.cpp")
target_compile_options(zor_lv2_manifest PRIVATE -w)
target_link_libraries(zor_lv2_manifest PRIVATE dl)

function(zor_add_lv2_bundle target name)
  set(bundle "${CMAKE_BINARY_DIR}/${name}.lv2")
  # The client includes this header for what JUCE's own build would write there;
  # the URI already comes with the plug-in's identity (PluginIdentity.cmake).
  set(defines_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_defines")
  file(WRITE "${defines_dir}/JuceLV2Defines.h"
       "#pragma once\n// JucePlugin_LV2URI is among the plug-in's compile definitions.\n")
  target_include_directories(${target} PRIVATE "${defines_dir}")
  zor_add_bundle_library(${target} "${name}" "${bundle}" "${bundle}" zor_lv2_manifest "${ZOR_INSTALL_LV2_DIR}")
  # JUCE writes the maintainer's homepage and e-mail whatever they are; ours are
  # empty, and an empty <> in Turtle is the file itself, which hosts would show as
  # the author's address. Without the two lines the maintainer is just a name.
  add_custom_command(TARGET ${target} POST_BUILD
      COMMAND $<TARGET_FILE:zor_lv2_manifest> "$<TARGET_FILE:${target}>"
      COMMAND sed -i -e "/^[[:space:]]*foaf:homepage <> ;$/d" -e "/^[[:space:]]*foaf:mbox <> ;$/d" "${bundle}/dsp.ttl"
      COMMENT "Writing the Turtle files of ${name}.lv2"
      VERBATIM)
endfunction()
