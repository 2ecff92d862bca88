# Cross-build for 64-bit Windows with Debian's MinGW-w64, the POSIX-threads variant, whose
# libstdc++ has std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PARCHWAY_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PARCHWAY_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PARCHWAY_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${PARCHWAY_MINGW_TRIPLET}-windres)

# Libraries and headers come from the MinGW tree only, never from the Linux system.
set(CMAKE_FIND_ROOT_PATH /usr/${PARCHWAY_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime and winpthread linked in, so that an .exe runs on its own, under Wine too.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests run under Wine when it is there; the build itself never needs it.
find_program(PARCHWAY_WINE wine)
if(PARCHWAY_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PARCHWAY_WINE})
endif()
