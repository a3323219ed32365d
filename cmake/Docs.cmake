# Man pages and shell completion, written at build time by korvane-docgen
# from the command table and the help texts (so they cannot drift from
# `korvane help`), installed with the program, and checked by two tests.
file(GLOB docgen_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/docgen/*.cpp)
add_executable(korvane-docgen ${docgen_sources})
target_link_libraries(korvane-docgen PRIVATE korvane_cmd korvane_buildinfo korvane_installpaths)
target_include_directories(korvane-docgen PRIVATE ${CMAKE_SOURCE_DIR}/tools)

set(KORVANE_DOC_DIR ${CMAKE_BINARY_DIR}/doc)
set(KORVANE_DOC_OUTPUTS ${KORVANE_DOC_DIR}/korvane.1 ${KORVANE_DOC_DIR}/korvane-poll.5
                        ${KORVANE_DOC_DIR}/korvane-sim.1 ${KORVANE_DOC_DIR}/korvane.bash
                        ${KORVANE_DOC_DIR}/_korvane)
add_custom_command(
  OUTPUT ${KORVANE_DOC_OUTPUTS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KORVANE_DOC_DIR}
  COMMAND korvane-docgen ${KORVANE_DOC_DIR} $<TARGET_FILE:korvane-sim> ${CMAKE_SOURCE_DIR}
  DEPENDS korvane-docgen korvane-sim ${CMAKE_SOURCE_DIR}/dist/poll.yaml
          ${CMAKE_SOURCE_DIR}/tools/docgen/korvane.bash.in ${CMAKE_SOURCE_DIR}/tools/docgen/_korvane.in
  COMMENT "Writing man pages and shell completion from the help texts")
add_custom_target(korvane_docs ALL DEPENDS ${KORVANE_DOC_OUTPUTS})

install(FILES ${KORVANE_DOC_DIR}/korvane.1 ${KORVANE_DOC_DIR}/korvane-sim.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${KORVANE_DOC_DIR}/korvane-poll.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
install(FILES ${KORVANE_DOC_DIR}/korvane.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME korvane)
install(FILES ${KORVANE_DOC_DIR}/_korvane DESTINATION ${KORVANE_ZSH_COMPLETION_DIR})

if(BUILD_TESTING)
  foreach(check man_pages completion)
    add_test(NAME docs.${check}
             COMMAND bash ${CMAKE_SOURCE_DIR}/tests/docs/${check}.sh ${KORVANE_DOC_DIR}
                     $<TARGET_FILE:korvane> $<TARGET_FILE:korvane-sim>)
    set_tests_properties(docs.${check} PROPERTIES LABELS docs)
  endforeach()
  # The README's commands marked to be run, against the simulator.
  add_test(NAME docs.readme
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/docs/readme.sh ${CMAKE_SOURCE_DIR}/README.md
                   $<TARGET_FILE:korvane> $<TARGET_FILE:korvane-sim>)
  set_tests_properties(docs.readme PROPERTIES LABELS docs TIMEOUT 120)
  # The service unit's hardening, as systemd scores it.
  add_test(NAME docs.service_unit
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/docs/service_unit.sh
                   ${CMAKE_BINARY_DIR}/korvane-poll@.service)
  set_tests_properties(docs.service_unit PROPERTIES LABELS docs)
endif()
