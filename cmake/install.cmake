# Installation: the client library with its public headers, a CMake package
# (tevra::tevra_client) and a pkg-config file, the programs, tevrad and the
# plug-ins.
#
# The library finds its installation root by removing "usr/lib" from its own
# directory and its plug-ins below that root in usr/lib/tevra/plugins, so the
# library goes to <prefix>/lib (never a multiarch directory) and the plug-ins
# to <prefix>/lib/tevra/plugins/<type>; with the prefix /usr both match.
include(CMakePackageConfigHelpers)

set(TEVRA_INSTALL_LIBDIR lib)
set(TEVRA_INSTALL_BINDIR bin)
set(TEVRA_INSTALL_INCLUDEDIR include)
set(TEVRA_INSTALL_CMAKEDIR ${TEVRA_INSTALL_LIBDIR}/cmake/tevra)

install(TARGETS tevra_client EXPORT tevraTargets
  LIBRARY DESTINATION ${TEVRA_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/tevra DESTINATION ${TEVRA_INSTALL_INCLUDEDIR})

# The programs find the library next to them after a relocation as well
# (their run paths: programs/CMakeLists.txt).
set(tevra_installed_programs vinit vzonereport vclienthints vapitest vput vget vls vmkdir vcd vpwd)
install(TARGETS ${tevra_installed_programs} tevrad RUNTIME DESTINATION ${TEVRA_INSTALL_BINDIR})

install(EXPORT tevraTargets NAMESPACE tevra:: FILE tevraTargets.cmake
  DESTINATION ${TEVRA_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tevraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tevraConfig.cmake
  INSTALL_DESTINATION ${TEVRA_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tevraConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tevraConfig.cmake ${PROJECT_BINARY_DIR}/tevraConfigVersion.cmake
  DESTINATION ${TEVRA_INSTALL_CMAKEDIR})

configure_file(${PROJECT_SOURCE_DIR}/cmake/tevra_client.pc.in ${PROJECT_BINARY_DIR}/tevra_client.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tevra_client.pc DESTINATION ${TEVRA_INSTALL_LIBDIR}/pkgconfig)
