# Hardening of every DLL and program of this project, where the toolchain
# can write it (PK_TOOLCHAIN_HARDENING, set by the clang toolchain; README,
# "Hardening"): its compile and link options, and the load configuration
# (cmake/runtime/load_config.c) linked into each. Included by the top-level
# CMakeLists.txt before its first target. The options are settings of this
# folder and the ones below, never of a project that adds this one; every
# target defined later gets them, GoogleTest's and the tests' alike.
# tests/binary takes single pieces out again to show scripts/check-binary
# failing.
if(NOT PK_TOOLCHAIN_HARDENING)
  return()
endif()

# Not for the resource compiler. One item per option, so that a target can
# take one out of its COMPILE_OPTIONS again (pk_hardening_compile_option).
function(pk_hardening_compile_option out_var option)
  set(${out_var} "$<$<COMPILE_LANGUAGE:C,CXX>:${option}>" PARENT_SCOPE)
endfunction()
foreach(option ${PK_TOOLCHAIN_HARDENING_COMPILE_OPTIONS})
  pk_hardening_compile_option(item "${option}")
  add_compile_options("${item}")
endforeach()
add_link_options(${PK_TOOLCHAIN_HARDENING_LINK_OPTIONS})

# pk_add_load_config(<target> [<definition> ...]): a static library of the
# load configuration, compiled with the options above like the code it
# serves. Nothing refers to _load_config_used, which lld looks for by name:
# -u takes the object out of the library into every image that links it.
function(pk_add_load_config target)
  add_library(${target} STATIC ${PROJECT_SOURCE_DIR}/cmake/runtime/load_config.c)
  target_compile_definitions(${target} PRIVATE ${ARGN})
  target_link_libraries(${target} PRIVATE proxy_korvex_warnings)
  target_link_options(${target} INTERFACE -Wl,-u,_load_config_used)
endfunction()
# The load flags (DependentLoadFlags) say where the loader may take an
# image's own imports from. An image that imports only system DLLs gets
# LOAD_LIBRARY_SEARCH_SYSTEM32 (0x800) alone, the product DLL among them.
# One that imports a DLL of the build, which lies in its own folder, gets
# that folder and the system folder, and never the current folder or PATH:
#   a program  LOAD_LIBRARY_SEARCH_APPLICATION_DIR | SYSTEM32  (0xA00): the
#              application's folder is the program's own;
#   a DLL      LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | SYSTEM32     (0x900): the
#              application's folder is the host's, which need not be the
#              DLL's.
# scripts/check-binary derives the same value from the import table and
# accepts no other (README, "Hardening").
pk_add_load_config(proxy_korvex_load_config)
pk_add_load_config(proxy_korvex_load_config_program_beside PK_DEPENDENT_LOAD_FLAGS=0x0A00)
pk_add_load_config(proxy_korvex_load_config_dll_beside PK_DEPENDENT_LOAD_FLAGS=0x0900)

# pk_imports_build_dll(<target> <out_var>): whether the target links a DLL
# of the build, directly or through the static and interface libraries it
# links: then it imports that DLL, from its folder. A generator expression
# other than $<LINK_ONLY:> and $<BUILD_INTERFACE:> is not followed.
function(pk_imports_build_dll target out_var)
  set(pending ${target})
  set(seen)
  set(found FALSE)
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(aliased ${current} ALIASED_TARGET)
    if(aliased)
      list(APPEND pending ${aliased})
      continue()
    endif()
    get_target_property(type ${current} TYPE)
    if(NOT current STREQUAL target AND type STREQUAL "SHARED_LIBRARY")
      set(found TRUE)
      break()
    endif()
    # The target's own links; below it, what each library passes on.
    if(current STREQUAL target)
      get_target_property(links ${current} LINK_LIBRARIES)
    else()
      get_target_property(links ${current} INTERFACE_LINK_LIBRARIES)
    endif()
    foreach(item IN LISTS links)
      string(REGEX REPLACE "^\\$<(LINK_ONLY|BUILD_INTERFACE):(.*)>$" "\\2" item "${item}")
      if(TARGET "${item}")
        list(APPEND pending "${item}")
      endif()
    endforeach()
  endwhile()
  set(${out_var} ${found} PARENT_SCOPE)
endfunction()

# Once every folder is read, each DLL and program gets the load
# configuration: the library named by its PK_LOAD_CONFIG property if it has
# one ("none" for none), else the one whose load flags fit its imports
# (above). Linked PRIVATE, so it never shows in an installed target's
# interface, as it would through link_libraries().
function(pk_link_load_config folder)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      continue()
    endif()
    get_target_property(load_config ${target} PK_LOAD_CONFIG)
    if(NOT load_config)
      pk_imports_build_dll(${target} beside)
      if(NOT beside)
        set(load_config proxy_korvex_load_config)
      elseif(type STREQUAL "EXECUTABLE")
        set(load_config proxy_korvex_load_config_program_beside)
      else()
        set(load_config proxy_korvex_load_config_dll_beside)
      endif()
    endif()
    if(NOT load_config STREQUAL "none")
      target_link_libraries(${target} PRIVATE ${load_config})
    endif()
  endforeach()
  get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(subfolder ${subfolders})
    pk_link_load_config(${subfolder})
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL pk_link_load_config ${PROJECT_SOURCE_DIR})
