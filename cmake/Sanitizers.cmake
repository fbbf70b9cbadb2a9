# Sanitizer builds, each in a build folder of its own (scripts/sanitize):
#   -DZOR_SANITIZER=address   AddressSanitizer with UndefinedBehaviorSanitizer; with
#                             clang also libFuzzer's coverage hooks, so that the same
#                             build links the fuzz targets (ZOR_FUZZING)
#   -DZOR_SANITIZER=thread    ThreadSanitizer
# The flags reach every target, the JUCE library included: a fault inside JUCE
# that our calls lead to is only seen if JUCE is instrumented too.
set(ZOR_SANITIZER "" CACHE STRING "Instrument every target: address (with undefined), thread, or empty for none")
set_property(CACHE ZOR_SANITIZER PROPERTY STRINGS "" address thread)

set(ZOR_FUZZING OFF)
if(ZOR_SANITIZER STREQUAL "")
  return()
elseif(ZOR_SANITIZER STREQUAL "address")
  # Undefined-behaviour reports stay recoverable so that the few of JUCE's own
  # in tests/sanitizers/ubsan.supp can be let through; halt_on_error=1 stops at any other.
  set(zor_sanitize_flags -fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    list(APPEND zor_sanitize_flags -fsanitize=fuzzer-no-link)
    set(ZOR_FUZZING ON)
  endif()
elseif(ZOR_SANITIZER STREQUAL "thread")
  set(zor_sanitize_flags -fsanitize=thread)
else()
  message(FATAL_ERROR "ZOR_SANITIZER must be address, thread or empty, not '${ZOR_SANITIZER}'")
endif()

# -O1 keeps JUCE's compile time and the instrumented run time both moderate; line
# tables are enough for the reports' stack traces.
add_compile_options(${zor_sanitize_flags} -O1 -gline-tables-only -fno-omit-frame-pointer)
add_link_options(${zor_sanitize_flags})

# The sanitizer runtime lives in the executable that loads a module, so a module's
# references to it stay open at link time, whatever its own link options say.
function(zor_sanitizer_open_module_links dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "MODULE_LIBRARY" OR type STREQUAL "SHARED_LIBRARY")
      target_link_options(${target} PRIVATE -Wl,-z,undefs)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    zor_sanitizer_open_module_links("${subdir}")
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL zor_sanitizer_open_module_links "${CMAKE_SOURCE_DIR}")
