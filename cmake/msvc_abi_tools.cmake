# What a build for the Microsoft C++ ABI (x86_64-pc-windows-msvc) takes on
# Linux without Microsoft's SDK: clang-cl and lld-link; the standard headers
# of mingw-w64 (its C headers and the libstdc++ headers of the posix g++,
# the newest one), taken as system headers (-imsvc); and mingw-w64's import
# libraries, which lld-link reads as they are. There is no C or C++ runtime
# library for this ABI here: a program gets none (the top of
# clang-cl-x86_64-windows-msvc.cmake says what that means for it).
#
# Included by the clang-cl toolchain file (clang-cl-x86_64-windows-msvc.cmake)
# and by the library's own tests that compile for that ABI. Sets:
#   PK_MSVC_CLANG_CL        clang-cl of the LLVM release (llvm_toolchain.cmake)
#   PK_MSVC_LLD_LINK        its lld-link
#   PK_MSVC_COMPILE_FLAGS   the system header folders and definitions (a list)
#   PK_MSVC_KERNEL32        mingw-w64's import library of kernel32.dll
set(_pk_msvc_mingw /usr/x86_64-w64-mingw32)

include(${CMAKE_CURRENT_LIST_DIR}/llvm_toolchain.cmake)
pk_llvm_tool(PK_MSVC_CLANG_CL clang-cl)
pk_llvm_tool(PK_MSVC_LLD_LINK lld-link)

file(GLOB _pk_msvc_libstdcxx_dirs LIST_DIRECTORIES true
     /usr/lib/gcc/x86_64-w64-mingw32/*-posix/include/c++)
if(NOT _pk_msvc_libstdcxx_dirs OR NOT EXISTS ${_pk_msvc_mingw}/include/windows.h)
  message(FATAL_ERROR "the mingw-w64 headers and posix libstdc++ headers were not found: "
                      "install g++-mingw-w64-x86-64-posix")
endif()
list(SORT _pk_msvc_libstdcxx_dirs COMPARE NATURAL ORDER DESCENDING)
list(GET _pk_msvc_libstdcxx_dirs 0 _pk_msvc_libstdcxx)

# __STRICT_ANSI__: libstdc++ as g++ configured it expects either g++'s own
# __int128 macros (GNU modes) or this one (strict modes), and warns without
# either. clang-cl is neither; strict is what it compiles.
set(PK_MSVC_COMPILE_FLAGS
    -imsvc ${_pk_msvc_libstdcxx}
    -imsvc ${_pk_msvc_libstdcxx}/x86_64-w64-mingw32
    -imsvc ${_pk_msvc_libstdcxx}/backward
    -imsvc ${_pk_msvc_mingw}/include
    -D__STRICT_ANSI__)

set(PK_MSVC_KERNEL32 ${_pk_msvc_mingw}/lib/libkernel32.a)
if(NOT EXISTS ${PK_MSVC_KERNEL32})
  message(FATAL_ERROR "${PK_MSVC_KERNEL32} not found: install mingw-w64-x86-64-dev")
endif()
