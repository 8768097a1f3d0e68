# Installed layout, mirroring the build tree:
#
#   lib/lodmake/lodmake, lib/lodmake/loddump   the tools
#   lib/lodmake/System/                         the two run-time libraries
#   bin/lodmake, bin/loddump                    relative links to the tools
#   share/man/man1/                             manual pages
#   share/bash-completion/completions/          completions of both tools
#   lib/cmake/lodmake/                          the CMake package:
#                                               find_package(lodmake)
#   share/doc/lodmake/                          README, copyright, changelog,
#                                               the JSON Schema of loddump --json
#   share/lodmake/samples/                      the two sample inputs that the
#                                               README's walk-through converts
#
# The tool finds System/ beside its executable (the path of the running
# program, links resolved), so the executable and System/ stay together and
# the whole tree can be moved.
include(GNUInstallDirs)

set(LODMAKE_INSTALL_PKGDIR lib/lodmake)

install(TARGETS lodmake loddump RUNTIME DESTINATION ${LODMAKE_INSTALL_PKGDIR})
install(TARGETS kel_elf VexoCommon LIBRARY DESTINATION ${LODMAKE_INSTALL_PKGDIR}/System)
set(LODMAKE_TOOL_DIR ${LODMAKE_INSTALL_PKGDIR}/)
include(${CMAKE_CURRENT_LIST_DIR}/package/install-package-config.cmake)

# bin/ holds relative links, made here once and installed as links.
set(_link_dir ${CMAKE_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${_link_dir})
foreach(tool lodmake loddump)
  file(RELATIVE_PATH _target /${CMAKE_INSTALL_BINDIR} /${LODMAKE_INSTALL_PKGDIR}/${tool})
  file(CREATE_LINK ${_target} ${_link_dir}/${tool} SYMBOLIC)
  install(FILES ${_link_dir}/${tool} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

# Manual pages and the changelog are installed compressed, as Debian
# packages carry them; gzip -n keeps the result free of names and times.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(_doc_out ${CMAKE_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${_doc_out})
# The Debian changelog is made from CHANGELOG.md, whose newest release must
# be the project's version.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(
  OUTPUT ${_doc_out}/changelog
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/packaging/changelog.py
          ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_VERSION} ${_doc_out}/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/packaging/changelog.py
  COMMENT "Making the Debian changelog from CHANGELOG.md"
  VERBATIM)

set(_compressed)
foreach(source
    ${PROJECT_SOURCE_DIR}/docs/man/lodmake.1
    ${PROJECT_SOURCE_DIR}/docs/man/loddump.1
    ${_doc_out}/changelog)
  get_filename_component(_name ${source} NAME)
  add_custom_command(
    OUTPUT ${_doc_out}/${_name}.gz
    COMMAND sh -c "\"$1\" -9nc \"$2\" > \"$3\"" sh ${GZIP_PROGRAM} ${source} ${_doc_out}/${_name}.gz
    DEPENDS ${source}
    COMMENT "Compressing ${_name}"
    VERBATIM)
  list(APPEND _compressed ${_doc_out}/${_name}.gz)
endforeach()
add_custom_target(install_docs ALL DEPENDS ${_compressed})

install(FILES ${_doc_out}/lodmake.1.gz ${_doc_out}/loddump.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES
  ${PROJECT_SOURCE_DIR}/README.md
  ${PROJECT_SOURCE_DIR}/packaging/copyright
  ${_doc_out}/changelog.gz
  ${PROJECT_SOURCE_DIR}/docs/loddump.schema.json
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The sample inputs of the README's walk-through, one per processor family,
# written by elfgen at build time: an installation can show a conversion
# without a DSP linker.
set(_samples_out ${CMAKE_BINARY_DIR}/samples)
set(_samples)
foreach(family talve ostrel)
  set(_sample ${_samples_out}/${family}-sample.elf)
  add_custom_command(
    OUTPUT ${_sample}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_samples_out}
    COMMAND elfgen --preset ${family}-sample ${_sample}
    DEPENDS elfgen
    COMMENT "Writing the sample input ${family}-sample.elf"
    VERBATIM)
  list(APPEND _samples ${_sample})
endforeach()
add_custom_target(install_samples ALL DEPENDS ${_samples})
install(FILES ${_samples} DESTINATION ${CMAKE_INSTALL_DATADIR}/lodmake/samples)

# bash-completion loads these by command name, on first use.
install(FILES
  ${PROJECT_SOURCE_DIR}/packaging/completion/lodmake
  ${PROJECT_SOURCE_DIR}/packaging/completion/loddump
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
