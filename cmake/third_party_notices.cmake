# The third-party notices that travel with the Windows program. It links its
# libraries in statically (cmake/toolchains/mingw-w64-x86_64.cmake), each
# built from the Debian source package of the version installed here
# (scripts/windows-deps, scripts/windows-qt), so that package's Debian
# copyright file is the component's notice: its copyright holders and
# licence terms.

# One line per component:
# notice file|Debian package with the copyright file|what is linked in|licence
# (no semicolons in the texts: CMake would split the line at them)
set(HUSHKEEL_THIRD_PARTY
    "Qt|qt6-base-dev|Qt 6 (Core, Gui, Widgets, the Windows platform plugin and style) with the libraries Qt bundles: FreeType, HarfBuzz, libpng, PCRE2, zlib and others|LGPL-3.0-only (LGPL-3.txt, with GPL-3.txt), the bundled libraries under the permissive licences in the notice"
    "PortAudio|portaudio19-dev|PortAudio, audio input and output|MIT, the terms in the notice"
    "FFTW|libfftw3-dev|FFTW 3, single precision|GPL-2.0-or-later (GPL-2.txt)"
    "libsamplerate|libsamplerate0-dev|libsamplerate, the resampler|BSD-2-Clause, the terms in the notice"
    "GCC|g++-mingw-w64-x86-64-posix|GCC's runtime libraries: libstdc++ and libgcc|GPL-3.0-or-later with the GCC Runtime Library Exception 3.1 (GPL-3.txt, the exception in the notice)"
    "MinGW-w64|mingw-w64-x86-64-dev|MinGW-w64's C runtime and winpthreads|ZPL-2.1, MIT, BSD-3-Clause and public domain, the terms in the notice"
)
# The full licence texts those notices name as /usr/share/common-licenses/<name>.
set(HUSHKEEL_LICENCE_TEXTS GPL-2 GPL-3 LGPL-2.1 LGPL-3)

# hushkeel_install_third_party_notices(<destination>): installs each notice
# as <destination>/<notice file>.txt, the full licence texts as <name>.txt,
# and README.txt, which says which is which. Fails at configure time when a
# file is missing (scripts/setup installs the packages), never shipping
# without it.
function(hushkeel_install_third_party_notices destination)
    set(index "Third-party software in Hushkeel for Windows\n\n")
    string(APPEND index
        "hushkeel.exe contains the libraries below, linked in. Each one's notice is\n"
        "the file named with it: the copyright file of the Debian source package it\n"
        "was built from. Where a notice refers to /usr/share/common-licenses/<name>,\n"
        "the full text is <name>.txt in this folder. Hushkeel itself is free software\n"
        "under the GNU General Public License, version 3 or later (../LICENSE.txt).\n")
    foreach(row IN LISTS HUSHKEEL_THIRD_PARTY)
        string(REPLACE "|" ";" fields "${row}")
        list(GET fields 0 name)
        list(GET fields 1 package)
        list(GET fields 2 contents)
        list(GET fields 3 licence)
        set(copyright /usr/share/doc/${package}/copyright)
        execute_process(COMMAND dpkg-query -W "-f=\${source:Package} \${source:Version}" ${package}
                        OUTPUT_VARIABLE source RESULT_VARIABLE failed ERROR_QUIET)
        if(failed OR NOT EXISTS ${copyright})
            message(FATAL_ERROR "The notice of ${name} is ${copyright}, which is missing: "
                                "scripts/setup installs ${package}")
        endif()
        install(FILES ${copyright} DESTINATION ${destination} RENAME ${name}.txt)
        string(APPEND index "\n${name}.txt\n    ${contents}\n    Debian source package: ${source}\n"
                            "    Licence: ${licence}\n")
    endforeach()
    foreach(text IN LISTS HUSHKEEL_LICENCE_TEXTS)
        set(file /usr/share/common-licenses/${text})
        if(NOT EXISTS ${file})
            message(FATAL_ERROR "The licence text ${file} is missing")
        endif()
        install(FILES ${file} DESTINATION ${destination} RENAME ${text}.txt)
    endforeach()
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${destination}/README.txt "${index}")
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${destination}/README.txt DESTINATION ${destination})
endfunction()
