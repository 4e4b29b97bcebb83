# Install rules and package files. Layout under the prefix:
#   bin/qorcufracls                          the program
#   lib/libqor*.a                            textlib, gpulib, the mesher
#   include/qorcufracls/[STAGE/]*.hpp        every header; the application's in its stage folder
#   lib/cmake/qorcufracls/                   find_package(qorcufracls CONFIG)
#   lib/pkgconfig/qorcufracls.pc             pkg-config --cflags --libs qorcufracls
#   share/man/man1/qorcufracls.1             the man page (when help2man is found)
#   share/bash-completion/completions/qorcufracls   completion of the options,
#                                            their values, the keys and files
include(CMakePackageConfigHelpers)

set(qorcu_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/qorcufracls)

install(TARGETS qorcu_platform qortextlib qorgpulib qorcufracls_app qorcufracls
  EXPORT qorcufraclsTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
get_property(qorcu_headers GLOBAL PROPERTY qorcu_installed_headers)
foreach(entry IN LISTS qorcu_headers)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 header)
  list(LENGTH entry parts)
  set(sub "")
  if(parts GREATER 1)
    list(GET entry 1 sub)
  endif()
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qorcufracls/${sub})
endforeach()

# --- CMake package ------------------------------------------------------------
install(EXPORT qorcufraclsTargets NAMESPACE qorcufracls:: DESTINATION ${qorcu_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qorcufraclsConfig.cmake.in
  ${PROJECT_BINARY_DIR}/qorcufraclsConfig.cmake INSTALL_DESTINATION ${qorcu_cmake_dir})
# 0.x releases: a new minor version may break what the previous one offered.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qorcufraclsConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qorcufraclsConfig.cmake ${PROJECT_BINARY_DIR}/qorcufraclsConfigVersion.cmake
  DESTINATION ${qorcu_cmake_dir})

# --- pkg-config ---------------------------------------------------------------
# The same usage requirements as the platform target, spelled for the
# compiler that must build the consumer's sources (nvcc for cuda).
if(QORCU_BACKEND STREQUAL "cuda")
  set(QORCU_PC_CFLAGS "-DQORCU_BACKEND_CUDA=1 --fmad=false --prec-div=true --prec-sqrt=true --ftz=false")
  set(QORCU_PC_LIBS "-lpthread")
else()
  set(QORCU_PC_CFLAGS "-DQORCU_BACKEND_HOST=1 -ffp-contract=off -pthread")
  set(QORCU_PC_LIBS "-pthread")
endif()
if(QORCU_SANITIZE)
  string(APPEND QORCU_PC_CFLAGS " -fsanitize=address,undefined")
  string(APPEND QORCU_PC_LIBS " -fsanitize=address,undefined")
endif()
# meshoptimizer has no pkg-config file: its library is named directly.
string(APPEND QORCU_PC_LIBS " -lmeshoptimizer")
# MPI's C++ bindings, as pkg-config names them (mpi-cxx: the MPI library
# the system chose).
set(QORCU_PC_REQUIRES "sleef libpng libzip zlib")
if(QORCU_MPI)
  string(APPEND QORCU_PC_REQUIRES " mpi-cxx")
endif()
# The file finds the prefix from its own place, so the tree can be moved.
string(REGEX REPLACE "[^/]+" ".." qorcu_up "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
set(QORCU_PC_PREFIX "\${pcfiledir}/${qorcu_up}")
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(QORCU_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(QORCU_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/qorcufracls.pc.in ${PROJECT_BINARY_DIR}/qorcufracls.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qorcufracls.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# --- man page, shell completion, Debian package -------------------------------
include(${PROJECT_SOURCE_DIR}/cmake/qorcu_manpage.cmake)
# bash-completion loads completions/<command> the first time <command> is
# completed.
install(FILES ${PROJECT_SOURCE_DIR}/scripts/bash-completion/qorcufracls
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
include(${PROJECT_SOURCE_DIR}/cmake/qorcu_package.cmake)
