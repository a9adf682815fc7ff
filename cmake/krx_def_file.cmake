# cmake -DHEADER=include/krx/krx.h -DOUT=krx.def -P krx_def_file.cmake
#
# Writes the module-definition file of krx.dll: the names of krx.h, data marked
# DATA. The DLL is linked with it, so that it exports these names and nothing else,
# and the MSVC-style import library is made from it. Rewritten only when it changes.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/krx_api.cmake)

krx_api_names("${HEADER}" names data)
list(LENGTH names count)
if(count EQUAL 0)
  message(FATAL_ERROR "${HEADER} declares nothing with KRX_API")
endif()
set(text "; Generated from krx.h: what krx.dll exports.\nLIBRARY krx.dll\nEXPORTS\n")
foreach(name IN LISTS names)
  if(name IN_LIST data)
    string(APPEND text "    ${name} DATA\n")
  else()
    string(APPEND text "    ${name}\n")
  endif()
endforeach()
file(CONFIGURE OUTPUT "${OUT}" CONTENT "${text}" @ONLY)
