# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads),
# whose executables ctest runs under Wine.
#
# HUSHKEEL_WINDOWS_DEPS names the prefix that scripts/windows-deps fills with
# PortAudio, FFTW, libsamplerate, libsndfile and GoogleTest built for Windows;
# HUSHKEEL_WINDOWS_QT the one scripts/windows-qt fills with Qt.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64-compilers.cmake)

# Debian's wine64 puts no wine on the PATH; its loader lives here.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)

foreach(prefix DEPS QT)
    string(TOLOWER ${prefix} name)
    if(NOT HUSHKEEL_WINDOWS_${prefix})
        set(HUSHKEEL_WINDOWS_${prefix} "${CMAKE_CURRENT_LIST_DIR}/../../build/windows-${name}/current")
    endif()
    get_filename_component(HUSHKEEL_WINDOWS_${prefix} "${HUSHKEEL_WINDOWS_${prefix}}" ABSOLUTE)
    list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HUSHKEEL_WINDOWS_${prefix})
endforeach()

# Qt is found through this file rather than the qt.toolchain.cmake of its
# prefix, which records the absolute paths of the place it was built in.
list(APPEND CMAKE_FIND_ROOT_PATH ${HUSHKEEL_WINDOWS_DEPS} ${HUSHKEEL_WINDOWS_QT})
# The host's Qt of the same version serves moc, rcc and uic.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

# pkg-config sees only the Windows prefix, never the host's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "${HUSHKEEL_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Self-contained executables: the C++ runtime, winpthreads and every
# dependency are linked in, so Wine needs no DLL search path.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
