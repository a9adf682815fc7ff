# Installation and the Debian package: the shared library with its header, its
# reference and pkg-config file, the Python package over it, the programs (krx over
# the shared library), the panel file, the menu entry with its icon, the man pages and
# krx's bash completion. scripts/package.sh runs cpack on the build tree.
include(GNUInstallDirs)

set(KRX_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)

install(TARGETS krx LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/krx/krx.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/krx)

# krx.pc names its prefix relative to its own folder, so the installed tree can be
# moved (or unpacked into a scratch root) and still compiles.
file(RELATIVE_PATH KRX_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" KRX_PC_TO_PREFIX "${KRX_PC_TO_PREFIX}")
configure_file(${KRX_PACKAGING_DIR}/krx.pc.in ${CMAKE_BINARY_DIR}/krx.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/krx.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The Python package krx, where Debian's python3 finds the system's packages (it loads
# the installed libkrx.so.1), and its example station.
set(KRX_PYTHON_DIR lib/python3/dist-packages CACHE STRING
    "Folder under the prefix where the krx Python package is installed")
install(DIRECTORY ${CMAKE_SOURCE_DIR}/python/krx DESTINATION ${KRX_PYTHON_DIR}
        FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
# An installed package has no source tree to read its version from: the build writes
# it, as the wheel's build (python/setup.py) does.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/python/krx/_version.py
     CONTENT "\"\"\"Written by the build.\"\"\"\n__version__ = \"${PROJECT_VERSION}\"\n")
install(FILES ${CMAKE_BINARY_DIR}/python/krx/_version.py DESTINATION ${KRX_PYTHON_DIR}/krx)
install(FILES ${CMAKE_SOURCE_DIR}/python/pytest_krx.py DESTINATION ${KRX_PYTHON_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/examples/station.py DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# contrast-adjust looks for its panel file at ../share/krx/ from its own folder:
# these two destinations move together.
install(TARGETS contrast-adjust krx-phonesim krx_tool RUNTIME DESTINATION bin)
# default.ini is the template a first start from the menu copies to the user's
# configuration folder.
install(FILES ${CMAKE_SOURCE_DIR}/ui/test.uir ${KRX_PACKAGING_DIR}/default.ini DESTINATION share/krx)

install(FILES ${KRX_PACKAGING_DIR}/krx-contrast-adjust.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${KRX_PACKAGING_DIR}/krx-contrast-adjust.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The library's reference (docs/): HTML in the package's doc folder and the section-3
# pages, compressed by the build (man 3 krx, man 3 WComOpen).
install(DIRECTORY ${KRX_REFERENCE_DIR}/html/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/html)
install(DIRECTORY ${KRX_REFERENCE_DIR}/man/man3/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)

# Man pages, with the project's version, compressed the way Debian installs them.
foreach(page contrast-adjust krx-phonesim krx)
  set(page_file ${CMAKE_BINARY_DIR}/man/${page}.1)
  set(gz ${page_file}.gz)
  configure_file(${KRX_PACKAGING_DIR}/man/${page}.1 ${page_file} @ONLY)
  add_custom_command(OUTPUT ${gz}
    COMMAND sh -c "gzip -9n < '${page_file}' > '${gz}'"
    DEPENDS ${page_file} VERBATIM)
  list(APPEND KRX_MAN_PAGES ${gz})
endforeach()
add_custom_target(krx_man_pages ALL DEPENDS ${KRX_MAN_PAGES})
install(FILES ${KRX_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Where bash-completion looks for a command's completion by its name.
install(FILES ${KRX_PACKAGING_DIR}/bash-completion/krx
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME krx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "KRX project")
set(CPACK_PACKAGE_CONTACT "KRX developers <krx-dev@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "phone service protocol library, Contrast Adjust and service tools")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "The KRX library speaks a mobile phone's serial service protocol: frames, the\n"
  "bootstrap loader and the EEPROM stores, with a C interface. contrast-adjust is\n"
  "the one-button operator tool that stores and applies a phone's display\n"
  "contrast. krx is the service tool: ping, boot, memory, EEPROM blocks, display,\n"
  "IQ values and DSP from the command line, with JSON output for scripts.\n"
  "krx-phonesim is a virtual phone on a pseudo terminal or an RFC 2217 port. The\n"
  "Python package krx gives test-station scripts the library's interface.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # krx_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)      # libfltk1.3, libx11-6, libstdc++6, ...
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS python3)  # for the Python package
# The symbols file: the exported names with the version that brought each, so that a
# program built against a later version depends on that version only if it uses its
# names. The library_exports test keeps it equal to krx.h. postinst byte-compiles
# the Python package, prerm removes what that made.
configure_file(${KRX_PACKAGING_DIR}/krx.symbols ${CMAKE_BINARY_DIR}/debian/symbols COPYONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${CMAKE_BINARY_DIR}/debian/symbols;${KRX_PACKAGING_DIR}/debian/postinst;${KRX_PACKAGING_DIR}/debian/prerm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
