# The one LLVM release that every clang build of this project takes, named
# here alone: the mingw-w64 clang toolchain and the clang-cl toolchain
# include this file, and so do the library's own native builds (fuzzing,
# sanitizers) and tools, which take the version from it. Debian 12 installs each release's tools, unsuffixed,
# in /usr/lib/llvm-<version>/bin; the build names them there by full path,
# so which release builds does not depend on PATH or on which other LLVM
# packages happen to be installed, and a configure with another release of
# a tool stops.
#
# Sets:
#   PK_LLVM_VERSION   the release's major version
#   PK_LLVM_BIN_DIR   its tools' folder
#   PK_LLVM_PACKAGES  the Debian packages that bring the tools the builds use
# and defines pk_llvm_tool(<variable> <tool>), which sets <variable> to the
# tool in PK_LLVM_BIN_DIR or stops the configure, saying what to install.
# Also keeps the caller's environment away from every compile and link
# (pk_llvm_isolate_environment).
set(PK_LLVM_VERSION 19)
set(PK_LLVM_BIN_DIR /usr/lib/llvm-${PK_LLVM_VERSION}/bin)
set(PK_LLVM_PACKAGES clang-${PK_LLVM_VERSION} lld-${PK_LLVM_VERSION} llvm-${PK_LLVM_VERSION}
    clang-tools-${PK_LLVM_VERSION})

function(pk_llvm_tool variable tool)
  set(path ${PK_LLVM_BIN_DIR}/${tool})
  if(NOT EXISTS ${path})
    list(JOIN PK_LLVM_PACKAGES " " packages)
    message(FATAL_ERROR "${path} not found: this build takes LLVM ${PK_LLVM_VERSION} "
                        "(install ${packages})")
  endif()
  set(${variable} ${path} PARENT_SCOPE)
endfunction()

# A compiler given on the command line or in a cache (-DCMAKE_CXX_COMPILER=
# clang++-14) would silently take the place of the toolchain's: refuse it.
# Also asks the compiler itself, since a folder's tools could be of another
# release than its name says.
function(pk_llvm_require_compiler language expected)
  if(DEFINED CACHE{CMAKE_${language}_COMPILER} AND NOT "$CACHE{CMAKE_${language}_COMPILER}" STREQUAL ""
     AND NOT "$CACHE{CMAKE_${language}_COMPILER}" STREQUAL "${expected}")
    message(FATAL_ERROR "CMAKE_${language}_COMPILER is $CACHE{CMAKE_${language}_COMPILER}: this "
                        "toolchain builds with LLVM ${PK_LLVM_VERSION} alone (${expected})")
  endif()
  execute_process(COMMAND ${expected} --version OUTPUT_VARIABLE version_text
                  RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT version_text MATCHES "clang version ${PK_LLVM_VERSION}\\.")
    message(FATAL_ERROR "${expected} is not clang ${PK_LLVM_VERSION}: ${version_text}")
  endif()
endfunction()

# The variables through which a caller's shell would reach into a compile or
# a link: search folders for headers and libraries (clang's and lld's, and
# those that clang-cl and lld-link read in place of MSVC's), extra options,
# and configuration files. Each compile and link runs without them (the
# launch rules apply to every language, the resource compiler's preprocessor
# included), so two machines with different shells build the same bytes.
set(PK_LLVM_IGNORED_ENVIRONMENT
    CPATH C_INCLUDE_PATH CPLUS_INCLUDE_PATH OBJC_INCLUDE_PATH LIBRARY_PATH COMPILER_PATH
    GCC_EXEC_PREFIX CCC_OVERRIDE_OPTIONS CLANG_CONFIG_FILE_SYSTEM_DIR CLANG_CONFIG_FILE_USER_DIR
    INCLUDE EXTERNAL_INCLUDE LIB LIBPATH LINK _LINK_ CL _CL_ LLD_VERSION
    MACOSX_DEPLOYMENT_TARGET SDKROOT)
macro(pk_llvm_isolate_environment)
  set(_pk_env_command env)
  foreach(_pk_variable IN LISTS PK_LLVM_IGNORED_ENVIRONMENT)
    list(APPEND _pk_env_command -u ${_pk_variable})
  endforeach()
  list(JOIN _pk_env_command " " _pk_env_command)
  set_property(GLOBAL PROPERTY RULE_LAUNCH_COMPILE "${_pk_env_command}")
  set_property(GLOBAL PROPERTY RULE_LAUNCH_LINK "${_pk_env_command}")
endmacro()
