# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads),
# whose executables ctest runs under Wine.
#
# HUSHKEEL_WINDOWS_DEPS names the prefix that scripts/windows-deps fills with
# PortAudio, FFTW, libsndfile and GoogleTest built for Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(HUSHKEEL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${HUSHKEEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HUSHKEEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${HUSHKEEL_MINGW_TRIPLE}-windres)

# Debian's wine64 puts no wine on the PATH; its loader lives here.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)

if(NOT HUSHKEEL_WINDOWS_DEPS)
    set(HUSHKEEL_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../../build/windows-deps/current")
endif()
get_filename_component(HUSHKEEL_WINDOWS_DEPS "${HUSHKEEL_WINDOWS_DEPS}" ABSOLUTE)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HUSHKEEL_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${HUSHKEEL_MINGW_TRIPLE} ${HUSHKEEL_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the Windows prefix, never the host's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "${HUSHKEEL_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Self-contained executables: the C++ runtime, winpthreads and every
# dependency are linked in, so Wine needs no DLL search path.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
