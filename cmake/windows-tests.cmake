# The test suites of the Windows build, included by tests/CMakeLists.txt.
#
# GoogleTest is built here from Debian's sources. Each suite is one CTest test that
# runs its executable under wine: one wine start per suite rather than per case.
# Of the real-time suites (realtime/) those of the network serial port are built: the
# others need pseudo terminals, which are posix-only.
set(KRX_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${KRX_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

add_library(krx_test_support STATIC ${CMAKE_CURRENT_SOURCE_DIR}/support/sim_fixture.cpp)
target_link_libraries(krx_test_support PUBLIC krx_static krx_internal_headers gtest)
# setenv and unsetenv for the suites, which set KRX_COM<n>.
target_compile_options(krx_test_support PUBLIC
  -include ${PROJECT_SOURCE_DIR}/tests/support/windows_compat.h)

function(krx_windows_suite name src)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE ${ARGN} krx_test_support gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS windows)
endfunction()

file(GLOB KRX_UNIT_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/unit/*_test.cpp)
foreach(src ${KRX_UNIT_TESTS})
  get_filename_component(name ${src} NAME_WE)
  krx_windows_suite(${name} ${src})
  krx_link_runtime_suite(${name})
endforeach()

if(TARGET krx_app)
  file(GLOB KRX_APP_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/*_test.cpp)
  foreach(src ${KRX_APP_TESTS})
    get_filename_component(name ${src} NAME_WE)
    if(name STREQUAL database_test)
      continue()  # no databases of runs on Windows: Debian has no SQLite or libpq for it
    endif()
    krx_windows_suite(${name} ${src} krx_app)
  endforeach()
endif()

# krx.exe offers network serial servers in its help only where its library takes them.
if(TARGET krx_tool)
  add_test(NAME cli_network_help
    COMMAND ${CMAKE_COMMAND} -DKRX=$<TARGET_FILE:krx_tool> -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}
            -P ${PROJECT_SOURCE_DIR}/cmake/krx_check_network_help.cmake)
  set_tests_properties(cli_network_help PROPERTIES LABELS windows TIMEOUT 120)
endif()

# The network serial port under wine against servers on loopback, the same suites as
# on Linux (realtime/rfc2217_*): the tests' own hostile server runs in the suite on
# Winsock; the Linux programs they talk to (krx-phonesim, pyserial's server, ser2net)
# are started by tests/windows/peer_launcher.py, which scripts/test-windows.sh runs
# beside wine and names in KRX_PEER_LAUNCHER (the name krx-phonesim is its to resolve).
add_library(krx_network_test_support STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/support/phonesim_process_win32.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/fake_rfc2217_server.cpp)
target_link_libraries(krx_network_test_support PUBLIC krx_test_support ws2_32)
find_program(KRX_HOST_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(KRX_HOST_SER2NET ser2net PATHS /usr/sbin /usr/bin NO_DEFAULT_PATH)
file(GLOB KRX_NETWORK_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/realtime/rfc2217_*_test.cpp)
foreach(src ${KRX_NETWORK_TESTS})
  get_filename_component(name ${src} NAME_WE)
  krx_windows_suite(${name} ${src} krx_network_test_support)
  target_compile_definitions(${name} PRIVATE KRX_PHONESIM_BIN="krx-phonesim"
    KRX_REALTIME_DIR="${CMAKE_CURRENT_SOURCE_DIR}/realtime")
  if(KRX_HOST_PYTHON3)
    target_compile_definitions(${name} PRIVATE KRX_PYTHON3="${KRX_HOST_PYTHON3}")
  endif()
  if(TARGET contrast-adjust)
    # A path wine's drive Z: gives, as a Windows program names it.
    target_compile_definitions(${name} PRIVATE
      KRX_CONTRAST_ADJUST_BIN="Z:${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/contrast-adjust.exe")
    add_dependencies(${name} contrast-adjust)
    if(KRX_HOST_SER2NET)
      target_compile_definitions(${name} PRIVATE KRX_SER2NET_BIN="${KRX_HOST_SER2NET}")
    endif()
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "windows;realtime")
endforeach()

# The real line under wine: a COM port mapped to a pseudo terminal that the Linux
# krx-phonesim serves (scripts/test-windows.sh runs these; they need that line).
add_executable(krx-ping ${CMAKE_CURRENT_SOURCE_DIR}/windows/krx_ping.c)
target_link_libraries(krx-ping PRIVATE krx krx_build_options)  # through krx.dll, as a test station does
add_executable(win32_line_test ${CMAKE_CURRENT_SOURCE_DIR}/windows/win32_line_test.cpp)
target_link_libraries(win32_line_test PRIVATE krx_static krx_internal_headers gtest_main)

# The binaries as shipped: stripped with their debug files, version resources, the
# program's icon, a window program, no program exporting anything.
add_test(NAME shipped_binaries
  COMMAND ${CMAKE_COMMAND} -DBIN=${CMAKE_RUNTIME_OUTPUT_DIRECTORY} -DVERSION=${PROJECT_VERSION}
          -DOBJDUMP=${CMAKE_OBJDUMP} -DWINDRES=${CMAKE_RC_COMPILER}
          -P ${PROJECT_SOURCE_DIR}/cmake/krx_check_shipped.cmake)
set_tests_properties(shipped_binaries PROPERTIES LABELS boundary TIMEOUT 60)

# krx.lib as MSVC users link it: clang in MSVC mode and lld-link, the linker that
# reads what link.exe reads; the client then runs under wine against krx.dll.
find_program(KRX_CLANG NAMES clang clang-14 REQUIRED)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(KRX_MSVC_TARGET x86_64-pc-windows-msvc)
  set(KRX_MSVC_MACHINE x64)
else()
  set(KRX_MSVC_TARGET i686-pc-windows-msvc)
  set(KRX_MSVC_MACHINE x86)
endif()
find_program(KRX_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)
set(KRX_MSVC_CLIENT ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/msvc_client.exe)
set(KRX_MSVC_CLIENT_OBJ ${CMAKE_CURRENT_BINARY_DIR}/msvc_client.obj)
add_custom_command(OUTPUT ${KRX_MSVC_CLIENT}
  COMMAND ${KRX_CLANG} --target=${KRX_MSVC_TARGET} -ffreestanding -Wall -Werror
          -I${PROJECT_SOURCE_DIR}/include -c ${CMAKE_CURRENT_SOURCE_DIR}/windows/msvc_client.c
          -o ${KRX_MSVC_CLIENT_OBJ}
  COMMAND ${KRX_LLD_LINK} /nologo /machine:${KRX_MSVC_MACHINE} /entry:mainCRTStartup /subsystem:console /nodefaultlib
          ${KRX_MSVC_CLIENT_OBJ} ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/krx.lib /out:${KRX_MSVC_CLIENT}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/windows/msvc_client.c ${PROJECT_SOURCE_DIR}/include/krx/krx.h krx
  COMMENT "A client linked against krx.lib the MSVC way" VERBATIM)
add_custom_target(krx_msvc_client ALL DEPENDS ${KRX_MSVC_CLIENT})
add_test(NAME msvc_import_library COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${KRX_MSVC_CLIENT})
set_tests_properties(msvc_import_library PROPERTIES LABELS windows TIMEOUT 120)

# krx.h as MSVC compiles it: every C and C++ standard, in MSVC mode.
add_test(NAME library_header_msvc
  COMMAND ${CMAKE_COMMAND} -DHEADER=${PROJECT_SOURCE_DIR}/include/krx/krx.h
          -DCC=${KRX_CLANG} -DCXX=${KRX_CLANG} -DFLAGS=--target=${KRX_MSVC_TARGET},-ffreestanding
          -DOUT=${CMAKE_CURRENT_BINARY_DIR}/header-check-msvc
          -P ${PROJECT_SOURCE_DIR}/cmake/krx_check_header.cmake)
set_tests_properties(library_header_msvc PROPERTIES LABELS boundary TIMEOUT 120)
