# The Windows installation and its package: cpack --config
# build-windows/CPackConfig.cmake (or the package-windows preset) gives
# lodmake-VERSION-win64.zip, which holds one folder lodmake-VERSION-win64\
# with the installation:
#
#   lodmake.exe, loddump.exe          the tools
#   System\libelf.dll                 the ELF access library (elfutils' libelf)
#   System\VexoCommon.dll             the common tools library
#   README.txt, CHANGELOG.txt         for Windows users, with CRLF line ends
#   doc\lodmake.html, doc\loddump.html, doc\loddump.schema.json
#                                     the manual pages, the JSON Schema
#   LICENSE
#   THIRD-PARTY-NOTICES.txt, licenses\   what the libraries inside need
#   lib\cmake\lodmake\                the CMake package: find_package(lodmake)
install(TARGETS lodmake loddump RUNTIME DESTINATION .)
set(LODMAKE_TOOL_DIR "")
include(${CMAKE_CURRENT_LIST_DIR}/package/install-package-config.cmake)
install(FILES $<TARGET_FILE:kel_elf> $<TARGET_FILE:VexoCommon> DESTINATION System)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)

# The users' documents, with the line ends of Windows: the readme written
# for them (cmd examples, the console's code page) and the changelog.
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in
               ${CMAKE_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${CMAKE_BINARY_DIR}/CHANGELOG.txt
               @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/README.txt ${CMAKE_BINARY_DIR}/CHANGELOG.txt DESTINATION .)

# The manual pages as HTML, made from the same sources as the Linux pages.
find_program(MANDOC_PROGRAM mandoc REQUIRED)
set(_doc_out ${CMAKE_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${_doc_out})
set(_pages)
foreach(page lodmake loddump)
  add_custom_command(
    OUTPUT ${_doc_out}/${page}.html
    COMMAND sh -c "\"$1\" -T html \"$2\" > \"$3\"" sh ${MANDOC_PROGRAM}
            ${PROJECT_SOURCE_DIR}/docs/man/${page}.1 ${_doc_out}/${page}.html
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${page}.1
    COMMENT "Making the HTML manual page ${page}.html"
    VERBATIM)
  list(APPEND _pages ${_doc_out}/${page}.html)
endforeach()
add_custom_target(html_pages ALL DEPENDS ${_pages})
install(FILES ${_pages} ${PROJECT_SOURCE_DIR}/docs/loddump.schema.json DESTINATION doc)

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
# The zip unpacks into one folder named as the zip.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
include(CPack)
