# korvane_module(<path> [SUBDIRS] DEPS <targets...>)
#
# Builds src/<path>/*.cpp (with SUBDIRS, also the .cpp files of its folders) into the static library korvane_<path with / as _>
# (an interface library while the module has headers only), and
# tests/unit/<path>/*.cpp into the test program unit_<name>, registered with CTest.
# Sources are globbed so that adding a file needs no edit here.
function(korvane_module path)
  cmake_parse_arguments(MOD "SUBDIRS" "" "DEPS" ${ARGN})
  string(REPLACE "/" "_" name "${path}")
  if(MOD_SUBDIRS)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${path}/*.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${path}/*.cpp)
  endif()
  list(FILTER sources EXCLUDE REGEX "/src/cmd/main\\.cpp$")
  if(sources)
    add_library(korvane_${name} STATIC ${sources})
    target_include_directories(korvane_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(korvane_${name} PUBLIC ${MOD_DEPS})
  else()
    add_library(korvane_${name} INTERFACE)
    target_include_directories(korvane_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(korvane_${name} INTERFACE ${MOD_DEPS})
  endif()

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/${path}/*.cpp)
  if(tests AND BUILD_TESTING)
    add_executable(unit_${name} ${tests})
    target_link_libraries(unit_${name} PRIVATE korvane_${name} GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(unit_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_compile_definitions(unit_${name} PRIVATE KORVANE_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data")
    gtest_discover_tests(unit_${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
  endif()
endfunction()

# korvane_link_module(<kind>) builds src/links/module/<kind>.cpp into the
# module korvane-<kind>.so that poll loads: beside the korvane executable in
# the build tree, installed into KORVANE_MODULE_DIR. It exports its entry
# symbol alone, and korvane depends on it, so that whatever runs the program
# has its modules too.
function(korvane_link_module kind)
  add_library(korvane-${kind} MODULE ${CMAKE_SOURCE_DIR}/src/links/module/${kind}.cpp)
  target_link_libraries(korvane-${kind} PRIVATE korvane_links)
  set(exports ${CMAKE_SOURCE_DIR}/cmake/link_module.map)
  target_link_options(korvane-${kind} PRIVATE -Wl,--version-script=${exports} -Wl,--as-needed
                      -Wl,--no-undefined ${KORVANE_STATIC_RUNTIME_OPTIONS})
  set_target_properties(korvane-${kind} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY
                        ${CMAKE_BINARY_DIR} LINK_DEPENDS ${exports})
  add_dependencies(korvane korvane-${kind})
  install(TARGETS korvane-${kind} LIBRARY DESTINATION ${KORVANE_MODULE_DIR})
endfunction()
