# Run by CTest (cmake -P): builds tests/consumer on qorcufracls the way
# another project would, and checks that it counts the same triangles as
# the qorcufracls program on the same grid.
#   CONSUMER_MODE=installed   cmake --install of QORCU_BUILD_DIR into a
#                             fresh prefix, then find_package, and a
#                             plain compile with pkg-config's flags
#   CONSUMER_MODE=subproject  add_subdirectory of QORCU_SOURCE_DIR
# Both ways also build every program of examples/ and run it (each has its
# check below). On the cuda backend the programs are built and linked, not
# run.

# run(<what> <command...>): fails the test, with the command's output, when
# the command fails; the output is left in run_output.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# count(<what> <var> <command...>): runs a program that prints a triangle count.
function(count what var)
  run("${what}" ${ARGN})
  if(NOT run_output MATCHES "triangle count = ([0-9]+)")
    message(FATAL_ERROR "${what} printed no triangle count:\n${run_output}")
  endif()
  set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

# check_examples(<how> <folder>): runs each example program, built into
# <folder> as example_<name>, and checks what it prints.
function(check_examples how dir)
  foreach(src IN LISTS example_sources)
    get_filename_component(name ${src} NAME_WE)
    file(GLOB exe ${dir}/example_${name} ${dir}/*/example_${name})
    if(NOT exe)
      message(FATAL_ERROR "${how}: example_${name} was not built in ${dir}")
    endif()
    set(what "${how}: ${name}")
    if(name STREQUAL "count_sphere")
      # The same sphere and grid as sphere.inp.
      count("${what}" n ${exe})
      if(NOT n EQUAL expected)
        message(FATAL_ERROR "${what} counts ${n} triangles, the program ${expected}")
      endif()
    elseif(name STREQUAL "torus_welded")
      run("${what}" ${exe})
      if(NOT run_output MATCHES "torus: ([0-9]+) vertices, ([0-9]+) faces")
        message(FATAL_ERROR "${what} printed no counts:\n${run_output}")
      endif()
      # A closed welded surface of genus 1: V - E + F = 0 with E = 3F/2.
      math(EXPR twice_v "2 * ${CMAKE_MATCH_1}")
      if(CMAKE_MATCH_1 EQUAL 0 OR NOT CMAKE_MATCH_2 EQUAL twice_v)
        message(FATAL_ERROR "${what}: ${CMAKE_MATCH_1} vertices and ${CMAKE_MATCH_2} faces are no closed torus")
      endif()
    elseif(name STREQUAL "gyroid_ply")
      set(ply ${dir}/gyroid.ply)
      run("${what}" ${exe} ${ply} 16)
      if(NOT run_output MATCHES "gyroid_ply: [1-9][0-9]* vertices, [1-9][0-9]* faces")
        message(FATAL_ERROR "${what} printed no counts:\n${run_output}")
      endif()
      file(READ ${ply} magic LIMIT 4)
      if(NOT magic STREQUAL "ply\n")
        message(FATAL_ERROR "${what} wrote no PLY file at ${ply}")
      endif()
    else()
      message(FATAL_ERROR "examples/${name}.cpp has no check in check_consumer.cmake: add one")
    endif()
  endforeach()
endfunction()

set(here ${CMAKE_CURRENT_LIST_DIR})
file(GLOB_RECURSE example_sources ${QORCU_SOURCE_DIR}/examples/*.cpp)
set(work ${CONSUMER_WORK_DIR})
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})

set(configure_args -G "${CONSUMER_GENERATOR}" -DCMAKE_CXX_COMPILER=${CONSUMER_CXX_COMPILER}
  -DQORCU_BACKEND=${QORCU_BACKEND} -DCONSUMER_EXAMPLES_DIR=${QORCU_SOURCE_DIR}/examples)
if(QORCU_BACKEND STREQUAL "cuda")
  list(APPEND configure_args -DCMAKE_CUDA_COMPILER=${CONSUMER_CUDA_COMPILER}
    -DCMAKE_CUDA_ARCHITECTURES=${CONSUMER_CUDA_ARCHITECTURES})
endif()
set(config_args)
if(CONSUMER_CONFIG)
  set(config_args --config ${CONSUMER_CONFIG})
endif()

if(CONSUMER_MODE STREQUAL "installed")
  set(prefix ${work}/prefix)
  run("cmake --install" ${CMAKE_COMMAND} --install ${QORCU_BUILD_DIR} --prefix ${prefix} ${config_args})

  # The headers include each other by bare name: all of them must be there.
  file(GLOB headers ${prefix}/include/qorcufracls/*.hpp)
  if(NOT headers)
    message(FATAL_ERROR "no headers installed in ${prefix}/include/qorcufracls")
  endif()
  foreach(h IN LISTS headers)
    file(STRINGS ${h} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE ".*\"(.*)\".*" "\\1" name "${line}")
      if(NOT EXISTS ${prefix}/include/qorcufracls/${name})
        message(FATAL_ERROR "${h} includes \"${name}\", which is not installed")
      endif()
    endforeach()
  endforeach()

  list(APPEND configure_args -DCMAKE_PREFIX_PATH=${prefix})
  if(CONSUMER_CONFIG)
    list(APPEND configure_args -DCMAKE_BUILD_TYPE=${CONSUMER_CONFIG})
  endif()
elseif(CONSUMER_MODE STREQUAL "subproject")
  # No build type: the consumer checks that the subproject sets none.
  list(APPEND configure_args -DQORCU_SOURCE_DIR=${QORCU_SOURCE_DIR})
else()
  message(FATAL_ERROR "CONSUMER_MODE must be installed or subproject, not '${CONSUMER_MODE}'")
endif()

run("configuring the consumer" ${CMAKE_COMMAND} -S ${here} -B ${work}/build ${configure_args})
run("building the consumer" ${CMAKE_COMMAND} --build ${work}/build --parallel 4 ${config_args})

if(NOT QORCU_BACKEND STREQUAL "host")
  message(STATUS "built and linked; the ${QORCU_BACKEND} backend does not run here")
  return()
endif()

file(GLOB consumer_exe ${work}/build/consumer ${work}/build/*/consumer)
file(GLOB program_path ${work}/build/program_path_*.txt)
file(READ ${program_path} program)
count("the qorcufracls program" expected ${program} ${here}/sphere.inp)
count("the consumer" got ${consumer_exe})
if(NOT got EQUAL expected)
  message(FATAL_ERROR "the consumer counts ${got} triangles, the program ${expected}")
endif()
if(expected EQUAL 0)
  message(FATAL_ERROR "the sphere grid gave no triangles")
endif()
check_examples("${CONSUMER_MODE}" ${work}/build)

# A build that knows only pkg-config.
if(CONSUMER_MODE STREQUAL "installed")
  find_program(pkg_config NAMES pkg-config pkgconf)
  if(NOT pkg_config)
    message(STATUS "pkg-config not found: the pkg-config build is not checked")
    return()
  endif()
  file(GLOB_RECURSE pc_file ${prefix}/qorcufracls.pc)
  get_filename_component(pc_dir "${pc_file}" DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} ${pc_dir})
  run("pkg-config" ${pkg_config} --cflags --libs qorcufracls)
  string(STRIP "${run_output}" pc_flags)
  separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
  run("compiling with pkg-config's flags" ${CONSUMER_CXX_COMPILER} -std=c++17 ${here}/main.cpp ${pc_flags}
    -o ${work}/consumer_pc)
  count("the pkg-config consumer" got_pc ${work}/consumer_pc)
  if(NOT got_pc EQUAL expected)
    message(FATAL_ERROR "the pkg-config consumer counts ${got_pc} triangles, the program ${expected}")
  endif()
  file(MAKE_DIRECTORY ${work}/pc)
  foreach(src IN LISTS example_sources)
    get_filename_component(name ${src} NAME_WE)
    run("compiling ${name} with pkg-config's flags" ${CONSUMER_CXX_COMPILER} -std=c++17 -O2 ${src} ${pc_flags}
      -o ${work}/pc/example_${name})
  endforeach()
  check_examples(pkg-config ${work}/pc)
endif()
message(STATUS "${CONSUMER_MODE}: ${got} triangles, as the program counts")
