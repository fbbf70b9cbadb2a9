# Lays a MODULE target out as a Linux VST3 bundle:
#   <name>.vst3/Contents/<arch>-linux/<name>.so
#   <name>.vst3/Contents/Resources/moduleinfo.json  (written by the SDK's module-info tool)
# and installs the bundle into ZOR_INSTALL_VST3_DIR (InstallLayout.cmake).

if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  set(ZOR_VST3_ARCH "x86_64-linux")
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64")
  set(ZOR_VST3_ARCH "aarch64-linux")
else()
  set(ZOR_VST3_ARCH "${CMAKE_SYSTEM_PROCESSOR}-linux")
endif()

# JUCE ships the VST3 SDK's module-info generator as one source file.
add_executable(zor_vst3_manifest
    "${ZOR_JUCE_MODULES_DIR}/juce_audio_plugin_client/VST3/juce_VST3ManifestHelper.cpp")
target_include_directories(zor_vst3_manifest SYSTEM PRIVATE
    "${ZOR_JUCE_MODULES_DIR}"
    "${ZOR_JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK")
target_compile_options(zor_vst3_manifest PRIVATE -w)
target_link_libraries(zor_vst3_manifest PRIVATE dl Threads::Threads)

function(zor_add_vst3_bundle target name)
  set(bundle "${CMAKE_BINARY_DIR}/${name}.vst3")
  zor_add_bundle_library(${target} "${name}" "${bundle}" "${bundle}/Contents/${ZOR_VST3_ARCH}"
                         zor_vst3_manifest "${ZOR_INSTALL_VST3_DIR}")
  add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory "${bundle}/Contents/Resources"
      COMMAND $<TARGET_FILE:zor_vst3_manifest> -create -version "${ZOR_PLUGIN_VERSION}" -path "${bundle}"
              -output "${bundle}/Contents/Resources/moduleinfo.json"
      COMMENT "Writing moduleinfo.json for ${name}.vst3"
      VERBATIM)
endfunction()
