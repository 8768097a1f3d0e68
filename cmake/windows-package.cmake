# The Windows installation and its package: cpack --config
# build-windows/CPackConfig.cmake (or the package-windows preset) gives
# lodmake-VERSION-win64.zip, whose root is the installation:
#
#   lodmake.exe, loddump.exe          the tools
#   System\libelf.dll                 the ELF access library (elfutils' libelf)
#   System\VexoCommon.dll             the common tools library
#   LICENSE, README.md
#   THIRD-PARTY-NOTICES.txt, licenses\   what the libraries inside need
#   lib\cmake\lodmake\                the CMake package: find_package(lodmake)
install(TARGETS lodmake loddump RUNTIME DESTINATION .)
set(LODMAKE_TOOL_DIR "")
include(${CMAKE_CURRENT_LIST_DIR}/package/install-package-config.cmake)
install(FILES $<TARGET_FILE:kel_elf> $<TARGET_FILE:VexoCommon> DESTINATION System)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)

# The notices name the elfutils version the DLL was built from (the first
# line of its Debian changelog: "elfutils (VERSION) ...").
file(STRINGS ${LODMAKE_ELFUTILS_DIR}/debian/changelog _changelog_top LIMIT_COUNT 1)
string(REGEX REPLACE "^elfutils \\(([^)]+)\\).*" "\\1" ELFUTILS_DEBIAN_VERSION "${_changelog_top}")
string(REGEX REPLACE "-[^-]+$" "" ELFUTILS_VERSION "${ELFUTILS_DEBIAN_VERSION}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/THIRD-PARTY-NOTICES.txt.in
               ${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt DESTINATION .)
install(FILES ${LODMAKE_ELFUTILS_DIR}/COPYING-LGPLV3 ${LODMAKE_ELFUTILS_DIR}/COPYING-GPLV2
        DESTINATION licenses)
# The terms of the compiler's run-time libraries and of zlib, as Debian
# ships them with the cross compiler's packages.
install(FILES /usr/share/doc/libz-mingw-w64-dev/copyright DESTINATION licenses
        RENAME zlib.copyright)
install(FILES /usr/share/doc/mingw-w64-x86-64-dev/copyright DESTINATION licenses
        RENAME mingw-w64-runtime.copyright)
install(FILES /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright DESTINATION licenses
        RENAME gcc-runtime.copyright)

set(CPACK_PACKAGE_NAME lodmake)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the lodmake developers")
set(CPACK_PACKAGE_FILE_NAME lodmake-${PROJECT_VERSION}-win64)
set(CPACK_GENERATOR ZIP)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
include(CPack)
