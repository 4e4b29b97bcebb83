# The man page qorcufracls(1), made at build time by help2man from the
# program's own --help, so it says what the program says. The version comes
# from the project, not from running --version, whose first line is not
# the version. Without help2man the build goes on without a man page.
find_program(QORCU_HELP2MAN help2man)
if(NOT QORCU_HELP2MAN)
  message(STATUS "help2man not found (Debian: help2man): no man page is made or installed")
  set(QORCU_MANPAGE "")
  return()
endif()

set(QORCU_MANPAGE ${PROJECT_BINARY_DIR}/man/qorcufracls.1)
# help2man writes its output as it goes: a failed run must not leave a
# page that looks finished, so it writes beside the page and the page is
# renamed only when help2man succeeded.
add_custom_command(OUTPUT ${QORCU_MANPAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
  COMMAND ${QORCU_HELP2MAN} --no-info --section=1 --version-string=${PROJECT_VERSION}
    "--name=mesh the level set of a 3-D escape-time fractal"
    --output=${QORCU_MANPAGE}.tmp $<TARGET_FILE:qorcufracls>
  COMMAND ${CMAKE_COMMAND} -E rename ${QORCU_MANPAGE}.tmp ${QORCU_MANPAGE}
  DEPENDS qorcufracls
  COMMENT "Writing the man page qorcufracls.1 from qorcufracls --help"
  VERBATIM)
add_custom_target(qorcufracls_manpage ALL DEPENDS ${QORCU_MANPAGE})
install(FILES ${QORCU_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
