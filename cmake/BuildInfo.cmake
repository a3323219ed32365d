# The version, the source revision and the build time (RFC 3339, UTC) that
# `korvane version` prints. The revision and time are taken when CMake configures;
# a build outside the git checkout (the Debian package) passes -DKORVANE_COMMIT.
if(NOT KORVANE_COMMIT)
  execute_process(COMMAND git rev-parse HEAD WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                  OUTPUT_VARIABLE KORVANE_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT KORVANE_COMMIT)
  set(KORVANE_COMMIT "unknown")
endif()
string(TIMESTAMP KORVANE_BUILD_DATE "%Y-%m-%dT%H:%M:%SZ" UTC)
configure_file(${CMAKE_SOURCE_DIR}/cmake/buildinfo.cpp.in ${CMAKE_BINARY_DIR}/buildinfo.cpp @ONLY)
add_library(korvane_buildinfo STATIC ${CMAKE_BINARY_DIR}/buildinfo.cpp)
target_include_directories(korvane_buildinfo PUBLIC ${CMAKE_SOURCE_DIR}/src)
