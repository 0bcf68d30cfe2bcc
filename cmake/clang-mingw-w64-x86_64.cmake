# Cross-compiles for 64-bit Windows with clang and lld, against the same
# mingw-w64 headers and the same posix-thread libstdc++ and libgcc as the
# g++ build (mingw-w64-x86_64.cmake, beside this file), and runs the results
# under wine64.
# Debug information is CodeView: every DLL and program gets a PDB beside it,
# named in its debug directory.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

include(${CMAKE_CURRENT_LIST_DIR}/llvm_toolchain.cmake)
set(_triplet x86_64-w64-mingw32)
pk_llvm_tool(_pk_clang clang)
pk_llvm_tool(_pk_clangxx clang++)
pk_llvm_require_compiler(C ${_pk_clang})
pk_llvm_require_compiler(CXX ${_pk_clangxx})
pk_llvm_tool(_pk_lld ld.lld)
set(CMAKE_C_COMPILER ${_pk_clang})
set(CMAKE_CXX_COMPILER ${_pk_clangxx})
set(CMAKE_C_COMPILER_TARGET ${_triplet})
set(CMAKE_CXX_COMPILER_TARGET ${_triplet})
set(CMAKE_RC_COMPILER ${_triplet}-windres)
pk_llvm_tool(_pk_ar llvm-ar)
pk_llvm_tool(_pk_ranlib llvm-ranlib)
set(CMAKE_AR ${_pk_ar} CACHE FILEPATH "")
set(CMAKE_RANLIB ${_pk_ranlib} CACHE FILEPATH "")
pk_llvm_isolate_environment()

# The mingw-w64 g++ of the posix thread model, whose headers, libstdc++ and
# libgcc the build takes: clang finds its newest <version>-posix folder by
# itself. It takes the first folder of the newest version that it meets,
# though, so a <version>-win32 folder beside it (the win32 thread model's
# libstdc++, without std::thread) could be taken in its place: refuse that.
file(GLOB _pk_gcc_dirs LIST_DIRECTORIES true /usr/lib/gcc/${_triplet}/*-posix)
list(SORT _pk_gcc_dirs COMPARE NATURAL ORDER DESCENDING)
list(GET _pk_gcc_dirs 0 _pk_gcc_dir)
if(NOT _pk_gcc_dir OR NOT EXISTS "${_pk_gcc_dir}/libstdc++.a")
  message(FATAL_ERROR "mingw-w64 posix libstdc++ not found in /usr/lib/gcc/${_triplet}: "
                      "install g++-mingw-w64-x86-64-posix")
endif()
string(REGEX REPLACE "-posix$" "-win32" _pk_gcc_win32_dir "${_pk_gcc_dir}")
if(EXISTS "${_pk_gcc_win32_dir}")
  message(FATAL_ERROR "${_pk_gcc_win32_dir} lies beside ${_pk_gcc_dir}, and clang could take "
                      "either: remove g++-mingw-w64-x86-64-win32 (this build needs posix threads)")
endif()

# CodeView instead of DWARF, and without the compiler's command line in it
# (LF_BUILDINFO would hold every -I folder and the build folder of the
# machine that built it). The top-level CMakeLists.txt adds these to every
# C and C++ compile (not to the links, which would not use them; nor to the
# resource compiler).
set(PK_TOOLCHAIN_COMPILE_OPTIONS -gcodeview -gno-codeview-command-line)

# Debian strips the symbols that nothing refers to from libstdc++.a, among
# them the section symbols of the .pdata$<function> COMDATs that hold the
# unwind data of its template instantiations. GNU ld keeps such sections by
# name; lld reads a COMDAT only through its section symbol and would drop
# them, leaving those functions without unwind data, so that an exception
# thrown through one of them (std::bad_alloc from a string's allocation)
# unwinds from a wrong return address and ends in std::terminate. Link a copy
# with the section symbols given back instead (try_compile projects use the
# original, which is enough for their checks).
set(_pk_runtime_dir "${CMAKE_BINARY_DIR}/toolchain-lib")
if(NOT CMAKE_IN_TRY_COMPILE)
  find_program(_pk_python3 python3 REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  file(MAKE_DIRECTORY "${_pk_runtime_dir}")
  execute_process(
    COMMAND "${_pk_python3}" "${CMAKE_CURRENT_LIST_DIR}/restore_comdat_section_symbols.py"
            "${_pk_gcc_dir}/libstdc++.a" "${_pk_runtime_dir}/libstdc++.a"
    COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
  execute_process(COMMAND ${_pk_ranlib} "${_pk_runtime_dir}/libstdc++.a" COMMAND_ERROR_IS_FATAL ANY)
endif()

# lld, libstdc++ (the copy above) and libgcc from the g++ folder (never
# libc++, libunwind or compiler-rt), and winpthreads, which g++'s posix driver adds by itself.
# lld resolves archives in any order, so -lpthread may stand before the
# objects. --pdb= with no name writes <output>.pdb beside the output; the
# debug directory names it by file name alone (%_PDB%), not by the build
# machine's path, which debuggers would not find on a user's machine anyway:
# they look beside the module and in their symbol path.
# The Ninja generators link from the top of the build folder, so the copy of
# libstdc++ is named there by its relative path, which is what lld then
# writes into each PDB (made absolute against /pdbsourcepath where a build
# gives one, as the library's release does), not this machine's build folder.
# Other generators link from a target's own folder and get the absolute path.
# Reproducible links: --no-insert-timestamp and /Brepro make the image's and
# the debug directory's time stamps and the PDB's signature hashes of the
# output instead of the time of the link, so the same inputs give the same
# bytes.
if(CMAKE_GENERATOR MATCHES "^Ninja")
  file(RELATIVE_PATH _pk_runtime_link_dir "${CMAKE_BINARY_DIR}" "${_pk_runtime_dir}")
else()
  set(_pk_runtime_link_dir "${_pk_runtime_dir}")
endif()
set(_pk_link_flags
    "-fuse-ld=lld -L${_pk_runtime_link_dir} -lpthread -Wl,--pdb= -Wl,-Xlink=-pdbaltpath:%_PDB% -Wl,--no-insert-timestamp -Wl,-Xlink=-Brepro")
# Tells the library's own build that this toolchain writes PDBs: it leaves
# the DWARF out of each of its binaries, checks that, and installs each PDB
# beside its DLL or program.
set(PK_TOOLCHAIN_WRITES_PDB ON)
# The binaries this toolchain can harden, and how. The library's own build
# gives these options to each of its targets, and links into each a load
# configuration (_load_config_used) that names the stack cookie and the
# guard's pointers; a project that wants the same does both:
#   -fstack-protector-strong  a canary in every frame with an array or an
#                             address taken, checked against the cookie
#                             __stack_chk_guard before the frame returns;
#   -mguard=cf                Control Flow Guard: indirect calls go through
#                             __guard_dispatch_icall_fptr, and each object
#                             lists its address-taken functions; at the link
#                             the driver passes --guard-cf, with which lld
#                             writes the image's function tables and sets
#                             GUARD_CF;
#   -cetcompat                lld marks the image compatible with CET's
#                             shadow stack (the mingw driver has no
#                             option of its own for it, hence -Xlink).
set(PK_TOOLCHAIN_HARDENING ON)
set(PK_TOOLCHAIN_HARDENING_COMPILE_OPTIONS -fstack-protector-strong -mguard=cf)
set(PK_TOOLCHAIN_HARDENING_LINK_OPTIONS -mguard=cf -Wl,-Xlink=-cetcompat)
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_pk_link_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_pk_link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_pk_link_flags}")

set(CMAKE_FIND_ROOT_PATH /usr/${_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

include(${CMAKE_CURRENT_LIST_DIR}/wine_emulator.cmake)
