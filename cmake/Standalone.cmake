# Builds the plug-in as an application on JUCE's standalone wrapper (audio device
# settings, the input through the processor to the output, the editor in its
# window, settings kept in ~/.config/<name>.settings) and installs it into
# ZOR_INSTALL_APP_DIR with a menu entry in ZOR_INSTALL_DESKTOP_DIR (InstallLayout.cmake).
set(ZOR_DESKTOP_TEMPLATE "${PROJECT_SOURCE_DIR}/packaging/com.zoraudio.veska.desktop.in")

function(zor_add_standalone target name)
  # The application opens the audio and MIDI devices itself.
  target_link_libraries(${target} PRIVATE zor_juce_devices)
  set_target_properties(${target} PROPERTIES
      OUTPUT_NAME "${name}"
      RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
  install(TARGETS ${target} RUNTIME DESTINATION "${ZOR_INSTALL_APP_DIR}")

  # The entry names the program by its full path, known only once the install's
  # prefix is (cmake --install --prefix may give another than the configured one).
  set(desktop "${CMAKE_BINARY_DIR}/com.zoraudio.veska.desktop")
  install(CODE "
    set(dir \"${ZOR_INSTALL_APP_DIR}\")
    if(NOT IS_ABSOLUTE \"\${dir}\")
      set(dir \"\${CMAKE_INSTALL_PREFIX}/\${dir}\")
    endif()
    set(ZOR_APP_NAME \"${name}\")
    set(ZOR_APP_PATH \"\${dir}/${name}\")
    configure_file(\"${ZOR_DESKTOP_TEMPLATE}\" \"${desktop}\" @ONLY)
  ")
  install(FILES "${desktop}" DESTINATION "${ZOR_INSTALL_DESKTOP_DIR}")
endfunction()
