# Debug information of the build that writes PDBs (the clang toolchain sets
# PK_TOOLCHAIN_WRITES_PDB; the shipped build): CodeView in a PDB beside each
# DLL and program, no DWARF in the binaries, and, for the release, source
# and object paths that name no folder of the machine that built it.
# Included by the top-level CMakeLists.txt before its first target.

# pk_debug_information(<target>): the target's debug information is its PDB
# alone: the link leaves out the DWARF that the static runtime libraries
# (libstdc++, libgcc, winpthreads) bring in, and the COFF symbol table,
# which the PDB holds too (--strip-all with --pdb=); the debug directory
# names the PDB, and PROXY_KORVEX_PDB_NAME says which file lies beside the
# output (proxy_korvex_copy_runtime copies it, and the property goes with
# the installed package). Call it once the target's OUTPUT_NAME is set.
function(pk_debug_information target)
  if(NOT PK_TOOLCHAIN_WRITES_PDB)
    return()
  endif()
  target_link_options(${target} PRIVATE -Wl,--strip-all)
  pk_relative_definitions(${target})
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set_target_properties(${target} PROPERTIES
    PROXY_KORVEX_PDB_NAME ${name}.pdb
    EXPORT_PROPERTIES PROXY_KORVEX_PDB_NAME)
endfunction()

# pk_relative_definitions(<target>): the target's module-definition file
# (.def) given to the link by its path relative to the build folder, where
# the Ninja generators link from, instead of as a source, which CMake names
# by its absolute path. lld records its whole command line in the PDB (the
# linker module's environment block, beside the folder that /pdbsourcepath
# replaces), so an absolute path there would name the machine's checkout and
# make two checkouts' PDBs differ. Other generators keep the source.
function(pk_relative_definitions target)
  if(NOT CMAKE_GENERATOR MATCHES "^Ninja")
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(kept)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.def$")
      list(APPEND kept "${source}")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE absolute)
    file(RELATIVE_PATH relative ${CMAKE_BINARY_DIR} ${absolute})
    target_link_options(${target} PRIVATE -Wl,${relative})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${absolute})
  endforeach()
  set_target_properties(${target} PROPERTIES SOURCES "${kept}")
endfunction()

# PROXY_KORVEX_FIXED_DEBUG_PATHS (scripts/package turns it on for the
# release): the PDBs name every source file, and every object and library
# the linker read from the build folder, under one fixed root,
# C:/proxy_korvex-<version>, which stands for the source tree of that
# version, instead of this checkout's folders. Every machine that packages
# the same version then writes the same paths, and a debugger maps the one
# root to a checkout of the tag (README, "Symbols and dumps").
#   - Compiles: -ffile-prefix-map turns the source folder into the root in
#     the debug information (file names, the names of lambdas) and in
#     __FILE__. The build folder lies below the source folder in the release
#     (build/package/release), so its generated files are mapped with it; a
#     build folder elsewhere is mapped to <root>/build. The compilation
#     folder is recorded as "." (-fdebug-compilation-dir): clang would
#     otherwise name each object (S_OBJNAME) by its absolute path in the
#     build folder, which no prefix map reaches. The toolchain leaves the
#     compiler's command line out (-gno-codeview-command-line).
#   - Links: lld makes each relative path of an object or library absolute
#     against its working folder, the build folder; /pdbsourcepath gives it
#     the mapped build folder instead, for the objects, the PDB's own path
#     and the working folder that it records. The Ninja generator passes the
#     project's objects and libraries as relative paths, the clang toolchain
#     its copy of libstdc++ (cmake/clang-mingw-w64-x86_64.cmake), and
#     pk_relative_definitions the .def files. So lld's recorded command line
#     names nothing outside the build folder but the system's libraries.
# scripts/package scans every file of the archive for the checkout's and the
# build folder's paths.
option(PROXY_KORVEX_FIXED_DEBUG_PATHS
       "Name sources and objects in the PDBs under C:/proxy_korvex-<version>" OFF)
if(NOT PROXY_KORVEX_FIXED_DEBUG_PATHS)
  return()
endif()
if(NOT PK_TOOLCHAIN_WRITES_PDB)
  message(FATAL_ERROR "PROXY_KORVEX_FIXED_DEBUG_PATHS is for the build that writes PDBs "
                      "(the windows-clang preset)")
endif()
set(PK_DEBUG_SOURCE_ROOT "C:/proxy_korvex-${PROJECT_VERSION}")
file(RELATIVE_PATH pk_build_below_source ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
if(pk_build_below_source MATCHES "^\\.\\.(/|$)")
  set(pk_debug_build_root ${PK_DEBUG_SOURCE_ROOT}/build)
  add_compile_options(
    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=${pk_debug_build_root}>")
else()
  set(pk_debug_build_root ${PK_DEBUG_SOURCE_ROOT}/${pk_build_below_source})
endif()
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=${PK_DEBUG_SOURCE_ROOT}>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-fdebug-compilation-dir=.>")
add_link_options(-Wl,-Xlink=-pdbsourcepath:${pk_debug_build_root})
