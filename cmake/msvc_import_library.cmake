# The DLL's import library in the Microsoft format, for hosts of the
# Microsoft C++ ABI (MSVC's link.exe, clang-cl with lld-link): an archive
# with the two linker members named "/" that link.exe reads (the first, and
# the second, sorted one), a short import object for each export and the
# three objects of the import descriptor, as `lib.exe /def:` writes it. The
# linker's own import library (lib<name>.dll.a) is what mingw-w64 hosts link:
# GNU ld writes every import as a GNU object of .idata sections there, which
# link.exe does not take.
#
# llvm-lib writes it from the DLL's export definition; llvm-dlltool
# (-m i386:x86-64 -d <def> -l <lib>) of the same LLVM writes the same bytes
# for it. LLVM 14's llvm-lib has no /def:, and its llvm-dlltool writes the
# GNU archive symbol table alone, without the second linker member: hence
# the tool of the build's LLVM release, from PK_LLVM_BIN_DIR
# (llvm_toolchain.cmake). Every member's date and
# every object's time stamp is 0, so two builds give the same bytes
# (scripts/check-import-library checks that, and the rest).

# pk_msvc_import_library(<target> <def>): <target>'s import library
# <OUTPUT_NAME>.lib, written from <def> (its LIBRARY line names the DLL)
# beside the linker's one, whenever <target> is built. The target's property
# PROXY_KORVEX_MSVC_IMPLIB_FILE holds its path in the build, and
# PROXY_KORVEX_MSVC_IMPLIB_NAME, exported with the package, its file name
# (proxy_korvexConfig.cmake puts it in IMPORTED_IMPLIB for the Microsoft
# ABI). Without llvm-lib there is none, and neither property is set.
function(pk_msvc_import_library target def)
  set(llvm_lib ${PK_LLVM_BIN_DIR}/llvm-lib)
  if(NOT EXISTS ${llvm_lib})
    set(level STATUS)
    if(PROXY_KORVEX_INSTALL)
      set(level WARNING)
    endif()
    message(${level} "${llvm_lib} not found (the llvm-${PK_LLVM_VERSION} package): "
                     "no import library for the Microsoft ABI, and none in the package")
    return()
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  get_target_property(folder ${target} ARCHIVE_OUTPUT_DIRECTORY)
  if(NOT folder)
    set(folder ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set(output ${folder}/${name}.lib)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${llvm_lib} /machine:x64 /def:${def} /out:${output}
    DEPENDS ${def} ${llvm_lib}
    COMMENT "Writing ${name}.lib, the import library for the Microsoft ABI"
    VERBATIM)
  add_custom_target(${target}_msvc_import_library ALL DEPENDS ${output})
  # Whatever needs the DLL (a test program, the install) finds it there.
  add_dependencies(${target} ${target}_msvc_import_library)
  set_target_properties(${target} PROPERTIES
    PROXY_KORVEX_MSVC_IMPLIB_FILE ${output}
    PROXY_KORVEX_MSVC_IMPLIB_NAME ${name}.lib)
  # Appended: pk_debug_information exports the PDB's name the same way.
  set_property(TARGET ${target} APPEND PROPERTY EXPORT_PROPERTIES PROXY_KORVEX_MSVC_IMPLIB_NAME)
endfunction()
