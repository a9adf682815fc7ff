# The test suites of the Windows build, included by tests/CMakeLists.txt.
#
# GoogleTest is built here from Debian's sources. Each suite is one CTest test that
# runs its executable under wine: one wine start per suite rather than per case.
# Suites on pseudo terminals (realtime/) are posix-only and not built.
set(KRX_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${KRX_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

add_library(krx_test_support STATIC ${CMAKE_CURRENT_SOURCE_DIR}/support/sim_fixture.cpp)
target_link_libraries(krx_test_support PUBLIC krx_static gtest)
# setenv and unsetenv for the suites, which set KRX_COM<n>.
target_compile_options(krx_test_support PUBLIC
  -include ${CMAKE_SOURCE_DIR}/tests/support/windows_compat.h)

function(krx_windows_suite name src)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE krx_test_support gtest_main ${ARGN})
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
    krx_windows_suite(${name} ${src} krx_app)
  endforeach()
endif()

# The real line under wine: a COM port mapped to a pseudo terminal that the Linux
# krx-phonesim serves (scripts/test-windows.sh runs these; they need that line).
add_executable(krx-ping ${CMAKE_CURRENT_SOURCE_DIR}/windows/krx_ping.c)
target_link_libraries(krx-ping PRIVATE krx)  # through krx.dll, as a test station does
add_executable(win32_line_test ${CMAKE_CURRENT_SOURCE_DIR}/windows/win32_line_test.cpp)
target_link_libraries(win32_line_test PRIVATE krx_static gtest_main)
