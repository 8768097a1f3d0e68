# Cross-building the Windows tool (x86-64) with Debian's MinGW-w64 compilers
# (the posix threading variant). Used by the windows preset.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LODMAKE_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LODMAKE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LODMAKE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${LODMAKE_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${LODMAKE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The executables carry their C++ runtime: nothing but system DLLs and
# the two libraries of System\ are needed beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Test programs run under wine64 (Debian's wine64 package).
find_program(LODMAKE_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(LODMAKE_WINE64 NAMES wine64)
if(LODMAKE_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LODMAKE_WINE64})
endif()
