# cmake --install, in one component per Debian package (packaging/debian/build-debs.sh
# makes the packages from them; cmake --install without --component makes all of it):
#   libkrx1              the shared library libkrx.so.1
#   libkrx-dev           krx.h, libkrx.so, krx.pc, the CMake package (krx::krx), the
#                        reference (man 3, HTML)
#   krx-tools            krx and krx-phonesim, their man pages, krx's bash completion
#   krx-contrast-adjust  contrast-adjust, its panel file, the template default.ini, the
#                        menu entry with its icon, its man page
#   krx-report           krx-report, the page of the database of runs, its man page
#   python3-krx          the Python package with its dist-info, and the example station
# Each part is installed when it is built (KRX_APP, KRX_CLI, KRX_DOCS, KRX_PYTHON).
include(CMakePackageConfigHelpers)

set(KRX_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(KRX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/krx)

# ---- libkrx1 and libkrx-dev ------------------------------------------------------
install(TARGETS krx EXPORT krxTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libkrx1 NAMELINK_COMPONENT libkrx-dev)
install(FILES ${PROJECT_SOURCE_DIR}/include/krx/krx.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/krx COMPONENT libkrx-dev)

# find_package(krx) gives krx::krx, the shared library with krx.h's folder; krxTargets
# names both relative to its own folder, so the installed tree can be moved.
install(EXPORT krxTargets NAMESPACE krx:: DESTINATION ${KRX_CMAKE_DIR} COMPONENT libkrx-dev)
configure_package_config_file(${KRX_PACKAGING_DIR}/krxConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/krxConfig.cmake INSTALL_DESTINATION ${KRX_CMAKE_DIR})
# Another minor version is a compatible one, another major version is not: the
# soname's number.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/krxConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/krxConfig.cmake ${PROJECT_BINARY_DIR}/cmake/krxConfigVersion.cmake
        DESTINATION ${KRX_CMAKE_DIR} COMPONENT libkrx-dev)

# krx.pc names its prefix relative to its own folder, for the same reason.
file(RELATIVE_PATH KRX_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" KRX_PC_TO_PREFIX "${KRX_PC_TO_PREFIX}")
configure_file(${KRX_PACKAGING_DIR}/krx.pc.in ${PROJECT_BINARY_DIR}/krx.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/krx.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT libkrx-dev)

# The library's reference (docs/): HTML in the package's doc folder and the section-3
# pages, compressed by the build (man 3 krx, man 3 WComOpen).
if(KRX_DOCS)
  install(DIRECTORY ${KRX_REFERENCE_DIR}/html/
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libkrx-dev/html COMPONENT libkrx-dev)
  install(DIRECTORY ${KRX_REFERENCE_DIR}/man/man3/
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT libkrx-dev)
endif()

# ---- Man pages of the programs, with the project's version, compressed the way
# Debian installs them: krx_man_page(PAGE COMPONENT).
add_custom_target(krx_man_pages ALL)
function(krx_man_page page component)
  set(page_file ${PROJECT_BINARY_DIR}/man/${page}.1)
  set(gz ${page_file}.gz)
  configure_file(${KRX_PACKAGING_DIR}/man/${page}.1 ${page_file} @ONLY)
  add_custom_command(OUTPUT ${gz}
    COMMAND sh -c "gzip -9n < '${page_file}' > '${gz}'"
    DEPENDS ${page_file} VERBATIM)
  add_custom_target(krx_man_page_${page} DEPENDS ${gz})
  add_dependencies(krx_man_pages krx_man_page_${page})
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()

# ---- krx-tools -------------------------------------------------------------------
if(KRX_CLI)
  install(TARGETS krx_tool krx-phonesim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT krx-tools)
  krx_man_page(krx krx-tools)
  krx_man_page(krx-phonesim krx-tools)
  # Where bash-completion looks for a command's completion by its name.
  install(FILES ${KRX_PACKAGING_DIR}/bash-completion/krx
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT krx-tools)
endif()

# ---- krx-contrast-adjust ---------------------------------------------------------
if(KRX_APP)
  # contrast-adjust looks for its panel file at ../share/krx/ from its own folder:
  # these two destinations move together. default.ini is the template a first start
  # from the menu copies to the user's configuration folder.
  install(TARGETS contrast-adjust RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT krx-contrast-adjust)
  install(FILES ${PROJECT_SOURCE_DIR}/ui/test.uir ${KRX_PACKAGING_DIR}/default.ini
          DESTINATION ${CMAKE_INSTALL_DATADIR}/krx COMPONENT krx-contrast-adjust)
  install(FILES ${KRX_PACKAGING_DIR}/krx-contrast-adjust.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT krx-contrast-adjust)
  install(FILES ${KRX_PACKAGING_DIR}/krx-contrast-adjust.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT krx-contrast-adjust)
  krx_man_page(contrast-adjust krx-contrast-adjust)
  # krx-report: the page of the database of runs, a package of its own (it needs
  # matplotlib, which a station does not).
  install(PROGRAMS ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/krx-report DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT krx-report)
  krx_man_page(krx-report krx-report)
endif()

# ---- python3-krx -------------------------------------------------------------------
# The wheel (python/CMakeLists.txt) installed as pip installs it, with its dist-info
# (the version, the pytest11 entry point), where Debian's python3 finds the system's
# packages; it loads the installed libkrx.so.1. Byte-compiling is the package's
# postinst's job.
if(KRX_PYTHON)
  set(KRX_PYTHON_DIR lib/python3/dist-packages CACHE STRING
      "Folder under the prefix where the krx Python package is installed")
  install(CODE "
    set(KRX_PYTHON3 [[${KRX_DEBIAN_PYTHON3}]])
    set(KRX_WHEEL [[${KRX_WHEEL}]])
    set(KRX_PYTHON_TARGET \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KRX_PYTHON_DIR}\")
    include([[${KRX_PACKAGING_DIR}/install_wheel.cmake]])"
    COMPONENT python3-krx)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/station.py
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/python3-krx/examples COMPONENT python3-krx)
endif()
