# Helpers for the project's own targets.

# Host backend: .cu sources are plain C++ (CMake adds -x c++ itself).
# CUDA backend: every source that may include the platform header goes
# through nvcc, so host-and-device code is compiled for both sides.
function(qorcu_set_backend_language)
  foreach(src IN LISTS ARGN)
    if(QORCU_BACKEND STREQUAL "cuda")
      set_source_files_properties(${src} PROPERTIES LANGUAGE CUDA)
    elseif(src MATCHES "\\.cu$")
      set_source_files_properties(${src} PROPERTIES LANGUAGE CXX)
    endif()
  endforeach()
endfunction()

# Installed headers live under include/qorcufracls/: those of the GPU and
# text libraries side by side, those of the application in the same stage
# folders as in app/ (include/qorcufracls/mesh_io/ply_sink.hpp). A header
# includes another by its path below its library's folder ("cuvec3f.hpp",
# "mesh_io/mesh_sink.hpp"), which the include directory
# include/qorcufracls resolves; programs built on the project write
# #include <qorcufracls/PATH.hpp>. The build tree offers the same forms
# through one forwarding header per header.
set(QORCU_STAGED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)

# qorcu_add_library(<target> <export name> SOURCES <files...> HEADERS <files...>)
# A static library of the project, also known as qorcufracls::<export name>,
# whose headers sit beside its sources.
function(qorcu_add_library target export_name)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "SOURCES;HEADERS")
  qorcu_set_backend_language(${arg_SOURCES})
  add_library(${target} STATIC ${arg_SOURCES})
  add_library(qorcufracls::${export_name} ALIAS ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${export_name})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>
    $<BUILD_INTERFACE:${QORCU_STAGED_INCLUDE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/qorcufracls>)
  foreach(h IN LISTS arg_HEADERS)
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${h})
    file(CONFIGURE OUTPUT ${QORCU_STAGED_INCLUDE_DIR}/qorcufracls/${rel} CONTENT "#include \"${h}\"\n")
    get_filename_component(rel_dir ${rel} DIRECTORY)
    set_property(GLOBAL APPEND PROPERTY qorcu_installed_headers "${h}|${rel_dir}")
  endforeach()
endfunction()
