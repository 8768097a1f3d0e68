# The CMake package installed with the tools: lib/cmake/lodmake/ under the
# installation's root holds lodmakeConfig.cmake, its version file and
# lodmakeAddModule.cmake, so that find_package(lodmake) finds an installation
# through CMAKE_PREFIX_PATH or the default prefixes.
#
# LODMAKE_TOOL_DIR: where the tools lie, relative to the root and ending in
# "/" (empty when they lie at the root).
include(CMakePackageConfigHelpers)

set(LODMAKE_CONFIG_DIR lib/cmake/lodmake)
file(RELATIVE_PATH LODMAKE_CONFIG_TO_ROOT /root/${LODMAKE_CONFIG_DIR} /root)
set(_config_out ${CMAKE_BINARY_DIR}/package-config)
configure_file(${CMAKE_CURRENT_LIST_DIR}/lodmakeConfig.cmake.in ${_config_out}/lodmakeConfig.cmake @ONLY)
# A tool of another major version may read its options differently.
write_basic_package_version_file(${_config_out}/lodmakeConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES
  ${_config_out}/lodmakeConfig.cmake
  ${_config_out}/lodmakeConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/lodmakeAddModule.cmake
  DESTINATION ${LODMAKE_CONFIG_DIR})
