# The Debian package: cpack --config <build>/CPackConfig.cmake -G DEB, or
# scripts/package.sh, which builds a Release tree first. It holds what
# cmake --install lays out (cmake/install.cmake), under /usr.
set(CPACK_PACKAGE_NAME lodmake)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the lodmake developers")
set(CPACK_PACKAGE_CONTACT "lodmake developers <dev@lodmake.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "converts linked DSP ELF files into dynamically-loadable modules")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "lodmake developers <dev@lodmake.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends is computed from the installed binaries (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The bash completion is loaded by bash-completion, and reads the sections
# and symbols of an input with readelf (binutils); without them the tools
# work as before and the completion offers options and files only.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion, binutils")

# lintian's overrides for the sample inputs (DSP ELF files kept as data in
# share/) belong to the package only: a component that cmake --install
# leaves out, put into the one package with everything else.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME lodmake
        COMPONENT debian EXCLUDE_FROM_ALL)
set(CPACK_COMPONENTS_ALL Unspecified debian)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "lodmake is the post-link step of an embedded DSP tool chain. It reads one
linked ELF32 file of type DYNAMIC built for the Ostrel or the TALVE
processor family and writes a module that a loader on the target places at
any address: the loadable sections with their names, sizes, alignments and
unit widths, the relocations the loader applies, converted and checked
against their reach, and on request a table of exported symbols.

loddump shows a module file as tables or JSON and checks that it keeps
every rule of the format.")

include(CPack)
