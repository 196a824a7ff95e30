# Installing mirrox like any Linux tool: the binary, its manual page, the README
# and the licence under the install prefix, and a Debian package made by CPack.
include(GNUInstallDirs)

# One version for --version, the manual page and the package: the project's.
# The definitions are set in the directory of the target that compiles the file.
set(MIRROX_VERSION_DEFINITION "MIRROX_VERSION=\"${PROJECT_VERSION}\"")
set_property(SOURCE ${PROJECT_SOURCE_DIR}/src/host/base/version.cpp TARGET_DIRECTORY mirrox
  APPEND PROPERTY COMPILE_DEFINITIONS ${MIRROX_VERSION_DEFINITION})
configure_file(${PROJECT_SOURCE_DIR}/doc/mirrox.1.in ${PROJECT_BINARY_DIR}/mirrox.1 @ONLY)

install(TARGETS mirrox RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/mirrox.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(MIRROX_TESTS)
  set_property(SOURCE ${PROJECT_SOURCE_DIR}/tests/e2e/binary_test.cpp
    TARGET_DIRECTORY mirrox_tests APPEND PROPERTY COMPILE_DEFINITIONS ${MIRROX_VERSION_DEFINITION})
  add_test(NAME man_page
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/man/man_page_test.sh
      $<TARGET_FILE:mirrox> ${PROJECT_BINARY_DIR}/mirrox.1 ${PROJECT_VERSION})
endif()

# `cpack -G DEB` in the build directory: mirrox_<version>_<arch>.deb.
set(CPACK_PACKAGE_NAME mirrox)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Mirrox developers")
set(CPACK_PACKAGE_CONTACT "The Mirrox developers <mirrox@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "DOS diskette duplicator on an emulated PC")
set(CPACK_PACKAGE_DESCRIPTION
  "Mirrox duplicates DOS diskettes track side by track side. It is a DOS 3.0+
diskette copier running on an emulated PC: it reads the whole source through
the BIOS diskette services, keeps the image in conventional memory, expanded
memory and a buffer file, and writes it to one or more targets, formatting,
verifying and comparing as asked. Its drives are raw diskette image files of
the DOS formats from 160 KB to 1.44 MB, ImageDisk files, and real drives: the
Linux floppy driver's and USB floppy drives.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The tools the README's examples use to make, inspect and convert images,
# and the libraries a DFXML file listing and a PNG picture are made with,
# loaded when asked for.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "dosfstools, mtools, libdsk-utils, libxml2, librsvg2-2")
# Read by the script below, which gives the staged files Debian's layout.
set(CPACK_MIRROX_MAN_PAGE ${CMAKE_INSTALL_MANDIR}/man1/mirrox.1)
set(CPACK_MIRROX_DOC_DIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_MIRROX_BINARY ${CMAKE_INSTALL_BINDIR}/mirrox)
set(CPACK_MIRROX_DATA_DIR ${CMAKE_INSTALL_DATADIR})
set(CPACK_MIRROX_OBJCOPY ${CMAKE_OBJCOPY})
configure_file(${PROJECT_SOURCE_DIR}/doc/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
set(CPACK_MIRROX_CHANGELOG ${PROJECT_BINARY_DIR}/changelog)
set(CPACK_MIRROX_OVERRIDES ${PROJECT_SOURCE_DIR}/doc/lintian-overrides)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianLayout.cmake)
include(CPack)
