# What a VST3 and an LV2 bundle share: the MODULE target as <name>.so in
# `library_dir` inside the bundle folder, beside the files `helper` writes about
# it after each link (the format's own file adds that step), the folder recorded
# as the target's ZOR_BUNDLE and installed whole into `destination`.
function(zor_add_bundle_library target name bundle library_dir helper destination)
  set_target_properties(${target} PROPERTIES
      PREFIX ""
      SUFFIX ".so"
      OUTPUT_NAME "${name}"
      LIBRARY_OUTPUT_DIRECTORY "${library_dir}"
      ZOR_BUNDLE "${bundle}")
  # A missing symbol must fail the link, not the host's load. The static
  # libraries' symbols stay inside, so that only the format's entry points are
  # exported: the lilv, serd and sord that LV2 hosting compiles in declare
  # themselves exported, and a host has its own.
  target_link_options(${target} PRIVATE -Wl,--no-undefined -Wl,--exclude-libs,ALL)
  add_dependencies(${target} ${helper})
  install(DIRECTORY "${bundle}" DESTINATION "${destination}" USE_SOURCE_PERMISSIONS)
endfunction()
