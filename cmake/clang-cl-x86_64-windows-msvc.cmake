# Cross-compiles for 64-bit Windows with the Microsoft C++ ABI: clang-cl for
# x86_64-pc-windows-msvc and lld-link, on Linux, without Microsoft's SDK or
# runtime libraries, and runs the results under wine64. What stands in for
# the SDK (msvc_abi_tools.cmake): the mingw-w64 C headers and the posix g++'s
# libstdc++ headers, as system headers, and mingw-w64's import libraries.
#
# There is no C or C++ runtime for this ABI here, so a program built with
# this toolchain has none:
#   - no exceptions (/EHs-c-), no RTTI (/GR-), no stack cookies (/GS-), no
#     run-time checks (no /RTC1 in Debug), no default libraries (/Zl,
#     /NODEFAULTLIB), no manifest;
#   - its own entry point (/ENTRY:<function>), and whatever the compiler
#     calls by itself (memset, memcpy, memcmp) defined by the program;
#   - only header-only parts of the standard library that need no runtime
#     (<cstdint>, <cstddef>, <type_traits>, ...), and Windows functions
#     declared by the program and taken from kernel32 (linked by default).
# The proxy_korvex headers that a host without <windows.h> takes work here;
# <proxy_korvex/dll_export.h> needs <windows.h>, which does not.
#
# CMake's Windows platform files add /GR, /EHsc and, in Debug, /RTC1 to the
# initial flags of every build; the flags below are cache entries, so they
# are what a build starts with instead. CMAKE_TRY_COMPILE_TARGET_TYPE: a
# check program could not link without a runtime, so CMake's checks build
# static libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

include(${CMAKE_CURRENT_LIST_DIR}/msvc_abi_tools.cmake)

pk_llvm_require_compiler(C ${PK_MSVC_CLANG_CL})
pk_llvm_require_compiler(CXX ${PK_MSVC_CLANG_CL})
set(CMAKE_C_COMPILER ${PK_MSVC_CLANG_CL})
set(CMAKE_CXX_COMPILER ${PK_MSVC_CLANG_CL})
set(CMAKE_C_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_LINKER ${PK_MSVC_LLD_LINK})
set(CMAKE_MSVC_RUNTIME_LIBRARY "")
pk_llvm_isolate_environment()
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

list(JOIN PK_MSVC_COMPILE_FLAGS " " _pk_msvc_flags)
set(_pk_msvc_no_runtime "/DWIN32 /D_WINDOWS /GS- /Zl")
set(CMAKE_C_FLAGS "${_pk_msvc_flags} ${_pk_msvc_no_runtime}" CACHE STRING
    "Flags for every C compile (no runtime: see the top of this file)")
set(CMAKE_CXX_FLAGS "${_pk_msvc_flags} ${_pk_msvc_no_runtime} /GR- /EHs-c-" CACHE STRING
    "Flags for every C++ compile (no runtime: see the top of this file)")
foreach(_pk_language C CXX)
  set(CMAKE_${_pk_language}_FLAGS_DEBUG "/Zi /Ob0 /Od" CACHE STRING
      "Flags for Debug compiles (no /RTC1: its checks live in the runtime)")
  set(CMAKE_${_pk_language}_STANDARD_LIBRARIES "${PK_MSVC_KERNEL32}" CACHE STRING
      "Libraries every program links: kernel32's import library from mingw-w64")
endforeach()
set(CMAKE_EXE_LINKER_FLAGS_INIT "/NODEFAULTLIB /MANIFEST:NO")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "/NODEFAULTLIB /MANIFEST:NO")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "/NODEFAULTLIB /MANIFEST:NO")

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

include(${CMAKE_CURRENT_LIST_DIR}/wine_emulator.cmake)
