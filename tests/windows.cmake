# The test programs of the Windows build: the platform-neutral ones (the
# support library, the module format and reader, the relocation tables, the
# back-ends and the expressions), built with GoogleTest from Debian's source
# package and run under wine64 (CMAKE_CROSSCOMPILING_EMULATOR). What only
# Windows does, and the tool end to end, is tested by scripts/test-windows.sh.
set(LODMAKE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian: googletest)")
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
# GoogleTest's own sources are compiled as they come.
add_subdirectory(${LODMAKE_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(_target gtest gtest_main)
  target_compile_options(${_target} PRIVATE -w)
endforeach()

add_library(test_support STATIC support/test_support.cpp support/test_support_windows.cpp)
target_include_directories(test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(test_support PUBLIC gtest elf_writer module_format)

# Where wine keeps its Windows installation for the tests: inside the build
# tree, made on first use.
set(LODMAKE_WINE_ENVIRONMENT
  WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=")

function(lodmake_windows_test name)
  add_executable(${name} ${name}.cpp)
  # The tools' manifest too: the tests see the code page the tools run in.
  target_link_libraries(${name} PRIVATE ${ARGN} gtest_main windows_utf8)
  # GCC 12 at -O3 reports a false overlap inside libstdc++'s string
  # concatenation (its -Wrestrict false positive for "text" + std::string).
  target_compile_options(${name} PRIVATE -Wno-restrict)
  # One test per program: each start of a program under wine costs a
  # tenth of a second, which per test case would outweigh the cases. The
  # death tests stay on Linux: their expected messages are POSIX regular
  # expressions ("[0-9]+"), which GoogleTest's Windows matcher cannot read.
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1 --gtest_filter=-*DeathTest.*
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${LODMAKE_WINE_ENVIRONMENT}")
  # A whole program under wine, its first start making the wine
  # installation.
  lodmake_test_timeout(TESTS ${name} SECONDS 300)
endfunction()

foreach(name util_arena_test util_list_test util_path_test util_table_test util_text_test)
  lodmake_windows_test(${name} kelutil)
endforeach()
foreach(name module_format_test module_reader_test reloc_tables_test talve_test ostrel_test
             families_test expression_test reloc_driver_test output_pending_test)
  lodmake_windows_test(${name} lodmake_core test_support)
endforeach()

# Ctrl-C to the tool while it writes its module. It needs a console, which
# wine gives only on a terminal: tests/shell/windows.sh runs it on a
# pseudo-terminal rather than ctest.
add_executable(console_event_windows console_event_windows.cpp)
target_link_libraries(console_event_windows PRIVATE windows_utf8)
