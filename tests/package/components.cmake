# cmake -DINSTALL_FROM=<build> -DWORK=<folder> -DGENERATOR=<generator>
#       -P components.cmake
#
# What find_package says about the package's components, from a prefix with
# both the library and the devkit and from one with the library alone: each
# case configures components/ with its find_package arguments and checks
# the configure's result and what it printed. A required component that is
# missing, or that the package does not have, fails with a message that
# names it; an optional one is only not found.
#
# And which import library proxy_korvex::proxy_korvex names: each case's
# definitions stand for what CMake sets for a compiler of the Microsoft ABI
# (components/ enables no language, so they stay as given). From a prefix
# whose lib/proxy_korvex.lib is gone, or whose targets do not name one (a
# build without llvm-lib), such a consumer fails with the reason.
cmake_minimum_required(VERSION 3.25)
foreach(required INSTALL_FROM WORK GENERATOR)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "components.cmake: -D${required}=... is required")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/install_prefix.cmake)
file(REMOVE_RECURSE "${WORK}")
pk_install_prefix("${INSTALL_FROM}" "${WORK}/all")
pk_install_prefix("${INSTALL_FROM}" "${WORK}/library" library)
pk_install_prefix("${INSTALL_FROM}" "${WORK}/no_msvc_lib" library)
file(REMOVE "${WORK}/no_msvc_lib/lib/proxy_korvex.lib")
pk_install_prefix("${INSTALL_FROM}" "${WORK}/unnamed_msvc_lib" library)
set(targets_file "${WORK}/unnamed_msvc_lib/lib/cmake/proxy_korvex/proxy_korvexTargets.cmake")
file(READ "${targets_file}" targets)
string(REGEX REPLACE "\n *PROXY_KORVEX_MSVC_IMPLIB_NAME [^\n]*" "" unnamed "${targets}")
if(unnamed STREQUAL targets)
  message(FATAL_ERROR "${targets_file} names no PROXY_KORVEX_MSVC_IMPLIB_NAME to take out")
endif()
file(WRITE "${targets_file}" "${unnamed}")

# (The messages' semicolons are matched by "." here: a semicolon would split
# the row.)
#  prefix  | definitions | find_package arguments | configures | what it prints
set(cases
  "all||REQUIRED,COMPONENTS,devkit|yes|found: 1, devkit: TRUE"
  "all||REQUIRED|yes|found: 1, devkit: TRUE"
  "library||REQUIRED|yes|found: 1, devkit: FALSE"
  "library||REQUIRED,COMPONENTS,devkit|no|Reason given by package:.*the component 'devkit' is not installed in"
  "all||REQUIRED,COMPONENTS,devkti|no|Reason given by package:.*proxy_korvex has no component 'devkti' \\(its one component is 'devkit'\\)"
  "library||REQUIRED,COMPONENTS,devkit,devkti|no|the component 'devkit' is not installed in.*. proxy_korvex has no component 'devkti'"
  "all||REQUIRED,OPTIONAL_COMPONENTS,devkti|yes|found: 1, devkit: TRUE, devkti: FALSE"
  "all||REQUIRED|yes|import library: [^ ]*/lib/libproxy_korvex.dll.a "
  "all|-DCMAKE_CXX_COMPILER_FRONTEND_VARIANT=GNU|REQUIRED|yes|import library: [^ ]*/lib/libproxy_korvex.dll.a "
  "all|-DMSVC=1|REQUIRED|yes|import library: [^ ]*/lib/proxy_korvex.lib "
  "all|-DCMAKE_CXX_SIMULATE_ID=MSVC|REQUIRED|yes|import library: [^ ]*/lib/proxy_korvex.lib "
  "all|-DCMAKE_C_SIMULATE_ID=MSVC|REQUIRED|yes|import library: [^ ]*/lib/proxy_korvex.lib "
  "all|-DCMAKE_CXX_COMPILER_FRONTEND_VARIANT=MSVC|REQUIRED|yes|import library: [^ ]*/lib/proxy_korvex.lib "
  "no_msvc_lib||REQUIRED|yes|import library: [^ ]*/lib/libproxy_korvex.dll.a "
  "no_msvc_lib|-DMSVC=1|REQUIRED|no|Reason given by package:.*the import library for the Microsoft ABI, [^ ]*/lib/proxy_korvex.lib, is not there"
  "unnamed_msvc_lib|-DMSVC=1|REQUIRED|no|Reason given by package:.*this package has no import library for the Microsoft ABI \\(the build that made it had no llvm-lib\\)")
set(failures "")
set(number 0)
foreach(row IN LISTS cases)
  math(EXPR number "${number} + 1")
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 prefix)
  list(GET row 1 definitions)
  list(GET row 2 find_arguments)
  list(GET row 3 configures)
  list(GET row 4 expected)
  string(REPLACE "," ";" find_arguments "${find_arguments}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}/components"
            -B "${WORK}/case${number}" -G "${GENERATOR}"
            "-Dproxy_korvex_DIR=${WORK}/${prefix}/lib/cmake/proxy_korvex"
            "-DFIND_ARGUMENTS=${find_arguments}" ${definitions}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  # The message wraps where CMake breaks its lines.
  string(REGEX REPLACE "[ \n]+" " " flat "${output}")
  set(shown "find_package(proxy_korvex 1.0 CONFIG ${find_arguments}) ${definitions} from the prefix with ${prefix}")
  if(configures STREQUAL "yes" AND NOT result EQUAL 0)
    list(APPEND failures "${shown} failed:\n${output}")
  elseif(configures STREQUAL "no" AND result EQUAL 0)
    list(APPEND failures "${shown} succeeded:\n${output}")
  elseif(NOT flat MATCHES "${expected}")
    list(APPEND failures "${shown} did not say \"${expected}\":\n${output}")
  endif()
endforeach()
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
list(LENGTH cases count)
message(STATUS "${count} find_package calls: each found, with the import library of its ABI, "
               "or failed with the reason, as expected")
