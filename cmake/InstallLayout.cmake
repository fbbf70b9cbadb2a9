# Where 'cmake --install' puts each format. By default the prefix is the home
# folder and everything goes where hosts and desktops look for one user, with no
# root needed: ~/.vst3, ~/.lv2, ~/.local/bin, ~/.local/share/applications.
# Configured with another prefix (-DCMAKE_INSTALL_PREFIX=/usr for all users) the
# system's layout applies under it: lib/vst3, lib/lv2, bin, share/applications.
# The folders are relative to the prefix, so 'cmake --install build --prefix DIR'
# lays the same tree out under DIR. ZOR_VST3_DIR, ZOR_LV2_DIR, ZOR_APP_DIR and
# ZOR_DESKTOP_DIR set one of them on its own, relative or absolute.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "$ENV{HOME}" CACHE PATH
      "Install prefix: the home folder (one user, the default) or e.g. /usr (all users)" FORCE)
endif()

if(CMAKE_INSTALL_PREFIX STREQUAL "$ENV{HOME}")
  set(zor_layout .vst3 .lv2 .local/bin .local/share/applications)
else()
  set(zor_layout lib/vst3 lib/lv2 bin share/applications)
endif()

# Empty follows the layout, so that a later change of prefix moves them all.
foreach(kind IN ITEMS VST3 LV2 APP DESKTOP)
  list(POP_FRONT zor_layout default)
  set(ZOR_${kind}_DIR "" CACHE STRING "Where 'cmake --install' puts the ${kind} files (empty: ${default})")
  set(ZOR_INSTALL_${kind}_DIR "${ZOR_${kind}_DIR}")
  if(ZOR_INSTALL_${kind}_DIR STREQUAL "")
    set(ZOR_INSTALL_${kind}_DIR "${default}")
  endif()
endforeach()
