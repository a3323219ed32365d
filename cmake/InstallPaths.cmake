# The directories an installed korvane uses, derived from the install prefix:
# a /usr install (the Debian package) searches /etc/korvane/profiles.d and
# /usr/share/korvane/profiles, a /usr/local install its own
# /usr/local/etc/korvane/profiles.d and /usr/local/share/korvane/profiles.
# The program and its man pages take them from the generated install_paths.hpp.
set(KORVANE_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Directory of the systemd unit (relative paths are under the install prefix)")
set(KORVANE_ZSH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/zsh/site-functions" CACHE STRING
    "Directory of the zsh completion function (relative paths are under the install prefix)")
set(KORVANE_CONFIG_DIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}/korvane")
set(KORVANE_PROFILE_DIR "${CMAKE_INSTALL_FULL_DATADIR}/korvane/profiles")
# The example configuration, where Debian puts a package's examples.
set(KORVANE_EXAMPLE_DIR "${CMAKE_INSTALL_FULL_DOCDIR}/examples")
# poll's link modules (korvane-nats.so, korvane-mqtt.so).
set(KORVANE_MODULE_DIR "${CMAKE_INSTALL_FULL_LIBDIR}/korvane")
cmake_path(ABSOLUTE_PATH KORVANE_SYSTEMD_UNIT_DIR BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}"
           OUTPUT_VARIABLE KORVANE_SYSTEMD_UNIT_FULL_DIR)
configure_file(${CMAKE_SOURCE_DIR}/cmake/install_paths.hpp.in
               ${CMAKE_BINARY_DIR}/generated/install_paths.hpp @ONLY)
add_library(korvane_installpaths INTERFACE)
target_include_directories(korvane_installpaths INTERFACE ${CMAKE_BINARY_DIR}/generated)
