# Install rules: the libraries with a RUNPATH that finds their neighbours, the
# command, the headers a host includes (with the paths it uses in the tree),
# the type library file, the man page and bash completion, and the CMake
# package and pkg-config file a host finds them by. The Python module installs
# itself (python/CMakeLists.txt).
include(CMakePackageConfigHelpers)

set(shipped_libraries vantrel vantrel-platform)
if(TARGET vantrel-uld)
  list(APPEND shipped_libraries vantrel-uld)
endif()
set_target_properties(${shipped_libraries} PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(vantrel-cli PROPERTIES INSTALL_RPATH "$ORIGIN/${VANTREL_BIN_TO_LIBDIR}")
install(TARGETS ${shipped_libraries} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)
install(TARGETS vantrel-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

# Headers: the runtime's API as the tree spells it (platform/com/..., no test
# support), and the headers generated from the type libraries.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/ DESTINATION ${VANTREL_INSTALL_INCLUDEDIR}/platform
        COMPONENT development
        FILES_MATCHING PATTERN "*.h"
        PATTERN "*test*" EXCLUDE PATTERN "testdata" EXCLUDE PATTERN "idlc" EXCLUDE)
install(FILES ${PROJECT_BINARY_DIR}/generated/VantrelLib.h ${PROJECT_BINARY_DIR}/generated/VantrelLibTypes.h
              ${PROJECT_BINARY_DIR}/generated/stdole2.h
        DESTINATION ${VANTREL_INSTALL_INCLUDEDIR} COMPONENT development)
install(FILES ${PROJECT_BINARY_DIR}/generated/VantrelLib.tlb DESTINATION ${VANTREL_INSTALL_DATADIR} COMPONENT runtime)

install(FILES ${PROJECT_SOURCE_DIR}/tools/vantrel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/tools/vantrel.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vantrel COMPONENT runtime)

# find_package(Vantrel CONFIG): imported targets over the installed files.
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VantrelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/VantrelConfig.cmake
  INSTALL_DESTINATION ${VANTREL_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR VANTREL_INSTALL_INCLUDEDIR VANTREL_INSTALL_DATADIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/VantrelConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/VantrelConfig.cmake ${PROJECT_BINARY_DIR}/package/VantrelConfigVersion.cmake
        DESTINATION ${VANTREL_INSTALL_CMAKEDIR} COMPONENT development)

# vantrel.pc, with the prefix taken at install time.
# The prefix is known only when installing: a marker stands in for it.
set(VANTREL_PC_PREFIX "@install_prefix@")
configure_file(${PROJECT_SOURCE_DIR}/cmake/vantrel.pc.in ${PROJECT_BINARY_DIR}/package/vantrel.pc.in @ONLY)
install(CODE "
  file(READ \"${PROJECT_BINARY_DIR}/package/vantrel.pc.in\" text)
  string(REPLACE \"@install_prefix@\" \"\${CMAKE_INSTALL_PREFIX}\" text \"\${text}\")
  file(WRITE \"${PROJECT_BINARY_DIR}/package/vantrel.pc\" \"\${text}\")
  file(INSTALL \"${PROJECT_BINARY_DIR}/package/vantrel.pc\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")"
  COMPONENT development)
