# Steinberg's validator, built by scripts/setup from the VST3 SDK sources.
find_program(ZOR_VST3_VALIDATOR validator
    PATHS "${PROJECT_SOURCE_DIR}/.deps/vst3sdk/build/bin/Release"
    NO_DEFAULT_PATH)

function(zor_add_validator_tests bundle)
  if(NOT ZOR_VST3_VALIDATOR)
    message(WARNING "VST3 validator not found: run scripts/setup; validator tests are skipped")
    return()
  endif()
  foreach(mode IN ITEMS standard extensive)
    set(args "")
    if(mode STREQUAL "extensive")
      set(args "-e")
    endif()
    add_test(NAME vst3_validator_${mode} COMMAND "${ZOR_VST3_VALIDATOR}" ${args} "${bundle}")
    set_tests_properties(vst3_validator_${mode} PROPERTIES
        PASS_REGULAR_EXPRESSION "Result: [0-9]+ tests passed, 0 tests failed"
        FAIL_REGULAR_EXPRESSION "[1-9][0-9]* tests failed"
        TIMEOUT 600)
  endforeach()
endfunction()
