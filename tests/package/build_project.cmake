# Builds a separate CMake project the way a host team's build would, in a
# fresh binary folder, then runs its tests. Used by the package tests (see
# CMakeLists.txt) and by scripts/package.
#
#   cmake -DSOURCE=<project> -DBINARY=<fresh folder> -DTOOLCHAIN=<file>
#         [-DGENERATOR=<generator>] [-DCONFIGURE_ARGS=<-D...;-D...>]
#         [-DINSTALL_FROM=<build folder> -DINSTALL_PREFIX=<folder>]
#         [-DJOBS=<n>] -P build_project.cmake
#
# INSTALL_FROM first installs both components of that build (library and
# devkit) into INSTALL_PREFIX, which the project then finds its package in.
# The tests run in the caller's environment, so under ctest in a build's
# wine environment they run in that wine prefix.
cmake_minimum_required(VERSION 3.25)

foreach(required SOURCE BINARY TOOLCHAIN)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "build_project.cmake: -D${required}=... is required")
  endif()
endforeach()
if(NOT GENERATOR)
  set(GENERATOR Ninja)
endif()
if(NOT JOBS)
  set(JOBS 4)
endif()
if(NOT CMAKE_CTEST_COMMAND)
  get_filename_component(cmake_bin "${CMAKE_COMMAND}" DIRECTORY)
  set(CMAKE_CTEST_COMMAND "${cmake_bin}/ctest")
endif()

# run(<step name> <command> ...): one step, echoed; a failure ends the script.
function(run step)
  list(JOIN ARGN " " shown)
  message(STATUS "${step}: ${shown}")
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${step} failed (${result})")
  endif()
endfunction()

file(REMOVE_RECURSE "${BINARY}")
if(INSTALL_FROM)
  file(REMOVE_RECURSE "${INSTALL_PREFIX}")
  foreach(component library devkit)
    run("install ${component}" "${CMAKE_COMMAND}" --install "${INSTALL_FROM}"
        --prefix "${INSTALL_PREFIX}" --component ${component})
  endforeach()
  list(APPEND CONFIGURE_ARGS "-DCMAKE_PREFIX_PATH=${INSTALL_PREFIX}")
endif()

run(configure "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BINARY}" -G "${GENERATOR}"
    "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}" ${CONFIGURE_ARGS})
run(build "${CMAKE_COMMAND}" --build "${BINARY}" --parallel ${JOBS})
run(test "${CMAKE_CTEST_COMMAND}" --test-dir "${BINARY}" --output-on-failure
    --no-tests=error --parallel ${JOBS})
