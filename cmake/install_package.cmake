# Install rules and the CMake package, in two components:
#
#   library  bin/proxy_korvex.dll (and its PDB where the toolchain writes
#            one), lib/libproxy_korvex.dll.a, include/proxy_korvex/, and the
#            package in lib/cmake/proxy_korvex/ (targets proxy_korvex::headers
#            and proxy_korvex::proxy_korvex).
#   devkit   the stand-ins for the suite's bus and logging library, which
#            bear the real libraries' names (korvex.dll, fennet.dll), and the
#            sample host: devkit/bin/, their import libraries in devkit/lib/,
#            their control headers in include/proxy_korvex_devkit/, and the
#            package's devkit targets (proxy_korvex::devkit_bus,
#            proxy_korvex::devkit_log, proxy_korvex::proxyhost). They never go
#            to bin/, so that whoever ships bin/ cannot ship a stand-in.
#
#   cmake --install <build> --prefix <folder> --component library
#   cmake --install <build> --prefix <folder> --component devkit
include(CMakePackageConfigHelpers)

set(pk_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/proxy_korvex)
set(pk_devkit_bindir devkit/bin)
set(pk_devkit_libdir devkit/lib)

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
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/proxy_korvex
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT library
  FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_BINARY_DIR}/include/proxy_korvex/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/proxy_korvex COMPONENT library)
install(EXPORT proxy_korvex_targets NAMESPACE proxy_korvex::
  DESTINATION ${pk_package_dir} FILE proxy_korvexTargets.cmake COMPONENT library)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/proxy_korvexConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/proxy_korvexConfig.cmake
  INSTALL_DESTINATION ${pk_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/proxy_korvexConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/proxy_korvexConfig.cmake
              ${PROJECT_BINARY_DIR}/package/proxy_korvexConfigVersion.cmake
  DESTINATION ${pk_package_dir} COMPONENT library)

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
  DESTINATION devkit/scenarios COMPONENT devkit)
install(EXPORT proxy_korvex_devkit_targets NAMESPACE proxy_korvex::
  DESTINATION ${pk_package_dir} FILE proxy_korvexDevkitTargets.cmake COMPONENT devkit)
