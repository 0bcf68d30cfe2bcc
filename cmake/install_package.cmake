# Install rules and the CMake package, in three components; the release
# archive holds all three:
#
#   library   bin/proxy_korvex.dll (and its PDB where the toolchain writes
#             one), its import libraries lib/libproxy_korvex.dll.a (the
#             linker's, for mingw-w64) and lib/proxy_korvex.lib (in the
#             Microsoft format, where llvm-lib wrote it),
#             include/proxy_korvex/, the package in lib/cmake/proxy_korvex/
#             (targets proxy_korvex::headers and proxy_korvex::proxy_korvex,
#             proxy_korvex_copy_runtime), and README.md (the archive's own,
#             package/README.md with sections of the source tree's README)
#             and CHANGELOG.md (without its parts about the source tree
#             alone).
#   devkit    the stand-ins for the suite's bus and logging library, which
#             bear the real libraries' names (korvex.dll, fennet.dll), and the
#             sample host: devkit/bin/, their import libraries in devkit/lib/,
#             their control headers in include/proxy_korvex_devkit/, the
#             scenarios in devkit/scenarios/, and the package's devkit targets
#             (proxy_korvex::devkit_bus, proxy_korvex::devkit_log,
#             proxy_korvex::proxyhost). They never go to bin/, so that whoever
#             ships bin/ cannot ship a stand-in.
#   examples  what a host team copies first: examples/minimal_host/, the
#             team's project examples/host_team/, and in toolchains/ the
#             toolchain files that build them (mingw-w64 g++, clang with lld
#             for mingw-w64, clang-cl for the Microsoft ABI) with what they
#             include.
#
#   cmake --install <build> --prefix <folder> [--component <component>]
include(CMakePackageConfigHelpers)

set(pk_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/proxy_korvex)
set(pk_devkit_bindir devkit/bin)
set(pk_devkit_libdir devkit/lib)
set(PK_DEVKIT_SCENARIOS_DIR devkit/scenarios)

# pk_install_pdb(<target> <destination> <component>): the target's PDB, which
# the linker writes beside its output under the output's base name.
function(pk_install_pdb target destination component)
  if(PK_TOOLCHAIN_WRITES_PDB)
    install(FILES "$<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.pdb"
            DESTINATION ${destination} COMPONENT ${component})
  endif()
endfunction()

# The library.
install(TARGETS proxy_korvex proxy_korvex_headers EXPORT proxy_korvex_targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library)
pk_install_pdb(proxy_korvex ${CMAKE_INSTALL_BINDIR} library)
# Beside the linker's import library, where the package's config looks for
# it (the targets name it in PROXY_KORVEX_MSVC_IMPLIB_NAME).
get_target_property(pk_msvc_implib proxy_korvex PROXY_KORVEX_MSVC_IMPLIB_FILE)
if(pk_msvc_implib)
  install(FILES ${pk_msvc_implib} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/proxy_korvex
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT library
  FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_BINARY_DIR}/include/proxy_korvex/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/proxy_korvex COMPONENT library)
install(EXPORT proxy_korvex_targets NAMESPACE proxy_korvex::
  DESTINATION ${pk_package_dir} FILE proxy_korvexTargets.cmake COMPONENT library)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/proxy_korvexConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/proxy_korvexConfig.cmake
  INSTALL_DESTINATION ${pk_package_dir}
  PATH_VARS PK_DEVKIT_SCENARIOS_DIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/proxy_korvexConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/proxy_korvexConfig.cmake
              ${PROJECT_BINARY_DIR}/package/proxy_korvexConfigVersion.cmake
              ${CMAKE_CURRENT_LIST_DIR}/proxy_korvex_runtime.cmake
  DESTINATION ${pk_package_dir} COMPONENT library)

# The archive's README: package/README.md with the sections of the source
# tree's README that it names, and the commit of the source tree's checkout
# with whether it was clean (cmake/archive_readme.py). Made at every build,
# since a commit or a change to any file changes it; written only when it
# changes. The archive's changelog: CHANGELOG.md without its parts about
# the source tree alone.
find_program(PK_PYTHON3 python3 REQUIRED)
set(pk_archive_readme ${PROJECT_BINARY_DIR}/package/README.md)
set(pk_archive_changelog ${PROJECT_BINARY_DIR}/package/CHANGELOG.md)
add_custom_target(proxy_korvex_archive_readme ALL
  COMMAND ${PK_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/archive_readme.py generate
          --template ${PROJECT_SOURCE_DIR}/package/README.md
          --readme ${PROJECT_SOURCE_DIR}/README.md
          --version ${PROJECT_VERSION} --git-tree ${PROJECT_SOURCE_DIR}
          --output ${pk_archive_readme}
  BYPRODUCTS ${pk_archive_readme}
  COMMENT "Writing the archive's README.md"
  VERBATIM)
add_custom_command(OUTPUT ${pk_archive_changelog}
  COMMAND ${PK_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/archive_readme.py changelog
          --input ${PROJECT_SOURCE_DIR}/CHANGELOG.md --output ${pk_archive_changelog}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/archive_readme.py ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  COMMENT "Writing the archive's CHANGELOG.md"
  VERBATIM)
add_custom_target(proxy_korvex_archive_changelog ALL DEPENDS ${pk_archive_changelog})
install(FILES ${pk_archive_readme} ${pk_archive_changelog} DESTINATION . COMPONENT library)

# The devkit.
set(pk_devkit_targets proxy_korvex_devkit_bus proxy_korvex_devkit_log proxy_korvex_proxyhost)
install(TARGETS ${pk_devkit_targets} EXPORT proxy_korvex_devkit_targets
  RUNTIME DESTINATION ${pk_devkit_bindir} COMPONENT devkit
  ARCHIVE DESTINATION ${pk_devkit_libdir} COMPONENT devkit)
foreach(target ${pk_devkit_targets})
  pk_install_pdb(${target} ${pk_devkit_bindir} devkit)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/devkit/korvex/korvex_control.h
              ${PROJECT_SOURCE_DIR}/devkit/fennet/fennet_control.h
  DESTINATION ${PK_INSTALL_DEVKIT_INCLUDEDIR} COMPONENT devkit)
install(FILES ${PROJECT_SOURCE_DIR}/devkit/proxyhost/scenarios/demo.txt
  DESTINATION ${PK_DEVKIT_SCENARIOS_DIR} COMPONENT devkit)
install(EXPORT proxy_korvex_devkit_targets NAMESPACE proxy_korvex::
  DESTINATION ${pk_package_dir} FILE proxy_korvexDevkitTargets.cmake COMPONENT devkit)

# The examples and the toolchain files that build them.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/minimal_host ${PROJECT_SOURCE_DIR}/examples/host_team
  DESTINATION examples COMPONENT examples)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake
              ${CMAKE_CURRENT_LIST_DIR}/clang-mingw-w64-x86_64.cmake
              ${CMAKE_CURRENT_LIST_DIR}/restore_comdat_section_symbols.py
              ${CMAKE_CURRENT_LIST_DIR}/clang-cl-x86_64-windows-msvc.cmake
              ${CMAKE_CURRENT_LIST_DIR}/msvc_abi_tools.cmake
              ${CMAKE_CURRENT_LIST_DIR}/llvm_toolchain.cmake
              ${CMAKE_CURRENT_LIST_DIR}/wine_emulator.cmake
  DESTINATION toolchains COMPONENT examples)
