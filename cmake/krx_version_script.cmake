# cmake -DHEADER=include/krx/krx.h -DOUT=libkrx.map -P krx_version_script.cmake
#
# Writes the linker version script of the shared library: the names of krx.h are
# global, everything else is local. The file is rewritten only when it changes, so
# that an edit of a comment in krx.h does not relink the library.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/krx_api.cmake)

krx_api_names("${HEADER}" names)
list(LENGTH names count)
if(count EQUAL 0)
  message(FATAL_ERROR "${HEADER} declares nothing with KRX_API")
endif()
set(text "/* Generated from krx.h: the library's exports. */\n{\n  global:\n")
foreach(name IN LISTS names)
  string(APPEND text "    ${name};\n")
endforeach()
string(APPEND text "  local:\n    *;\n};\n")
file(CONFIGURE OUTPUT "${OUT}" CONTENT "${text}" @ONLY)
