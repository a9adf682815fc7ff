# cmake -DHEADER=include/krx/krx.h -DCC=COMPILER -DCXX=COMPILER [-DFLAGS=a,b]
#       -DOUT=DIR -P krx_check_header.cmake
#
# Fails unless krx.h declares every function with its calling convention
# (KRX_API type KRX_CALL name), and a C file and a C++ file that include it and call
# through it compile without a warning in every C standard from C89 to C17 and every
# C++ standard from C++98 to C++20, with CC and CXX (FLAGS: the target's, such as
# --target=i686-pc-windows-msvc, separated by commas).
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/krx_api.cmake)

set(failed FALSE)
file(READ "${HEADER}" text)
krx_strip_c_comments("${text}" text)
string(REPLACE "[" "(:array:" text "${text}")
string(REPLACE "]" ")" text "${text}")
string(REGEX REPLACE "[{}\n\t ]+" " " text "${text}")
set(functions 0)
foreach(statement IN LISTS text)
  string(FIND "${statement}" "KRX_API " at)
  if(at EQUAL -1 OR statement MATCHES "KRX_API extern ")
    continue()
  endif()
  string(SUBSTRING "${statement}" ${at} -1 statement)
  math(EXPR functions "${functions} + 1")
  if(NOT statement MATCHES "^KRX_API [^(]* KRX_CALL [A-Za-z_][A-Za-z0-9_]* ?\\(")
    string(STRIP "${statement}" statement)
    message("without KRX_CALL: ${statement}")
    set(failed TRUE)
  endif()
endforeach()
if(functions EQUAL 0)
  message(FATAL_ERROR "${HEADER} declares no function")
endif()

get_filename_component(include_dir "${HEADER}" DIRECTORY)
get_filename_component(include_dir "${include_dir}" DIRECTORY)
string(REPLACE "," ";" FLAGS "${FLAGS}")
file(MAKE_DIRECTORY "${OUT}")
set(client "#include \"krx/krx.h\"\n\
static int KRX_CALL box(void* owner, const char* caption, const char* text) {\n\
  (void)owner; (void)caption; (void)text; return 0;\n\
}\n\
int krx_header_client(void) {\n\
  KrxMessageBoxFn f = box;\n\
  PortHandle h;\n\
  WComSetMessageBox(f);\n\
  h = WComOpen(0, 57600);\n\
  return h == KRX_INVALID_HANDLE ? 0 : WComClose(h) + DSP_VP0_Len;\n\
}\n")
file(WRITE "${OUT}/client.c" "${client}")
file(WRITE "${OUT}/client.cpp" "${client}")
foreach(lang IN ITEMS c cpp)
  if(lang STREQUAL "c")
    set(compiler "${CC}")
    set(standards c89 c99 c11 c17)
  else()
    set(compiler "${CXX}")
    set(standards c++98 c++11 c++14 c++17 c++20)
  endif()
  foreach(std IN LISTS standards)
    execute_process(
      COMMAND "${compiler}" ${FLAGS} -std=${std} -pedantic -Wall -Wextra -Werror
              -I${include_dir} -c "${OUT}/client.${lang}" -o "${OUT}/client-${std}.o"
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
      message("krx.h in ${std} (${compiler} ${FLAGS}):\n${out}")
      set(failed TRUE)
    endif()
  endforeach()
endforeach()

if(failed)
  message(FATAL_ERROR "krx.h is not as every client needs it")
endif()
message("krx.h: ${functions} functions with KRX_CALL; C89 to C17 and C++98 to C++20 without a warning")
