# Installation and the Debian package.
#
# `cmake --install` gives exactly bin/echoxlat and share/man/man1/echoxlat.1
# under the prefix.  The Debian package wants the manual page compressed, a
# copyright file and a changelog, so those come from components that a plain
# install leaves out and only the package asks for.

include(GNUInstallDirs)

# The GCC Runtime Library Exception, which the Debian package's copyright
# file and the Windows zip's notices both quote in full, without its last
# line end (the file that quotes it gives that).
function(echoxlat_read_gcc_exception out)
    file(READ ${PROJECT_SOURCE_DIR}/cmake/gcc-runtime-exception.txt text)
    string(REGEX REPLACE "\n$" "" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

install(TARGETS echoxlat RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/echoxlat.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT manual)

set(ECHOXLAT_MAINTAINER "The echoxlat authors <echoxlat@users.noreply.invalid>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_PACKAGE_NAME echoxlat)
set(CPACK_PACKAGE_VENDOR "The echoxlat authors")
set(CPACK_PACKAGE_CONTACT "${ECHOXLAT_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "write AREAS.BBS from a Squish mail processor configuration")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

find_program(ECHOXLAT_GZIP gzip)
find_program(ECHOXLAT_DPKG dpkg)
mark_as_advanced(ECHOXLAT_GZIP ECHOXLAT_DPKG)

# The Debian architecture the program is built for.  dpkg gives that of
# the machine it runs on; a cross build's is the one its compiler targets,
# which dpkg-architecture names from the compiler's GNU triplet.
if(ECHOXLAT_DPKG AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    if(CMAKE_CROSSCOMPILING)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
            OUTPUT_VARIABLE triplet OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
        # It warns that the machine's C compiler is not for that triplet:
        # true, and no matter here.
        execute_process(COMMAND dpkg-architecture -t${triplet} -qDEB_HOST_ARCH
            OUTPUT_VARIABLE ECHOXLAT_DEB_ARCH ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    else()
        execute_process(COMMAND ${ECHOXLAT_DPKG} --print-architecture
            OUTPUT_VARIABLE ECHOXLAT_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
endif()

if(ECHOXLAT_GZIP AND ECHOXLAT_DEB_ARCH)
    # Compressed without a name or a time stamp, so that the package is the
    # same from one build to the next.
    function(echoxlat_gzip source target)
        add_custom_command(OUTPUT ${target}
            COMMAND sh -c "\"$0\" -9n -c \"$1\" > \"$2\"" ${ECHOXLAT_GZIP} ${source} ${target}
            DEPENDS ${source}
            VERBATIM)
    endfunction()
    set(deb_dir ${CMAKE_CURRENT_BINARY_DIR}/debian)
    file(MAKE_DIRECTORY ${deb_dir})

    # Debian wants the licence in full in the copyright file: MIT has no
    # copy under common-licenses.  The file also names what the toolchain
    # linked into the program, which depends on how it is linked.
    file(READ ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE license_text)
    if(ECHOXLAT_STATIC_CXX_RUNTIME)
        set(linked_in "* The GNU C++ library (libstdc++), the GCC support library (libgcc,
  libgcc_eh) and the start-up files of GCC (crtbeginS.o, crtendS.o).")
    else()
        set(linked_in "* Parts of the GCC support library (libgcc) and the start-up files of
  GCC (crtbeginS.o, crtendS.o); the GNU C++ library and the rest of the
  support library are the system's own, shared.")
    endif()
    echoxlat_read_gcc_exception(gcc_exception)
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian-copyright.in ${deb_dir}/copyright @ONLY)
    # A native package carries its own changelog.  The date is that of the
    # release, not of the build.
    file(CONFIGURE OUTPUT ${deb_dir}/changelog
        CONTENT "echoxlat (@PROJECT_VERSION@) unstable; urgency=medium

  * Release @PROJECT_VERSION@.

 -- @ECHOXLAT_MAINTAINER@  @ECHOXLAT_RELEASE_RFC5322@
"
        @ONLY)

    echoxlat_gzip(${CMAKE_CURRENT_BINARY_DIR}/echoxlat.1 ${deb_dir}/echoxlat.1.gz)
    echoxlat_gzip(${deb_dir}/changelog ${deb_dir}/changelog.gz)
    add_custom_target(echoxlat_deb_files ALL
        DEPENDS ${deb_dir}/echoxlat.1.gz ${deb_dir}/changelog.gz)

    install(FILES ${deb_dir}/echoxlat.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT deb_manual EXCLUDE_FROM_ALL)
    install(FILES ${deb_dir}/copyright ${deb_dir}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/echoxlat
            COMPONENT deb_doc EXCLUDE_FROM_ALL)

    # One package that holds these components and not the plain page.
    set(CPACK_GENERATOR DEB)
    set(CPACK_COMPONENTS_ALL program deb_manual deb_doc)
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ECHOXLAT_DEB_ARCH})
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ECHOXLAT_MAINTAINER}")
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # The summary above becomes the first line of the description.
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
        "A FidoNet-style bulletin-board system keeps its list of echomail areas in
the configuration of the Squish mail processor, while other mail tools read
the same list from an AREAS.BBS file. echoxlat reads the Squish
configuration and writes AREAS.BBS from it, so that the system operator
keeps one list and generates the other, by hand or from a cron job.

AREAS.BBS is replaced atomically: a failed or interrupted run leaves the
previous file as it was.")
else()
    message(STATUS "No Debian package: it is built on Linux with gzip and dpkg (and dpkg-dev for a cross build)")
endif()

include(CPack)

option(ECHOXLAT_PACKAGE_TESTS "Test the installation and the Debian package (needs dpkg-dev, man-db, mandoc, file, lintian and devscripts)" OFF)
# The checks do not need GoogleTest, so they work without ECHOXLAT_TESTS as
# well.
if(ECHOXLAT_PACKAGE_TESTS)
    enable_testing()
    add_subdirectory(tests/package)
endif()
