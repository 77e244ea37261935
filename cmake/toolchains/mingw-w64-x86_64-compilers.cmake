# The target and the compilers of every Windows build: 64-bit Windows with
# Debian's MinGW-w64 (posix threads; the win32 variant lacks std::thread).
# Included by mingw-w64-x86_64.cmake, the project's toolchain, and used alone
# by scripts/windows-qt, so that Qt's build depends on nothing else here.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(HUSHKEEL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${HUSHKEEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HUSHKEEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${HUSHKEEL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${HUSHKEEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
