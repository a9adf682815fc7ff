# cmake -DHEADER=include/krx/krx.h -DFORMAT=version-script|def -DOUT=FILE
#       -P krx_export_list.cmake
#
# Writes the export list of the shared library from the names of krx.h:
# - version-script: the linker version script of libkrx.so, the names global and
#   everything else local;
# - def: the module-definition file of krx.dll, data marked DATA. The DLL is linked
#   with it, so that it exports these names and nothing else, and the MSVC-style
#   import library is made from it.
# The file is rewritten only when it changes, so that an edit of a comment in krx.h
# does not relink the library.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/krx_api.cmake)

if(FORMAT STREQUAL "version-script")
  set(text "/* Generated from krx.h: the library's exports. */\n{\n  global:\n")
  set(end "  local:\n    *;\n};\n")
  set(function_mark ";")
  set(data_mark ";")
elseif(FORMAT STREQUAL "def")
  set(text "; Generated from krx.h: what krx.dll exports.\nLIBRARY krx.dll\nEXPORTS\n")
  set(end "")
  set(function_mark "")
  set(data_mark " DATA")
else()
  message(FATAL_ERROR "FORMAT is version-script or def, not '${FORMAT}'")
endif()

krx_api_names("${HEADER}" names data)
list(LENGTH names count)
if(count EQUAL 0)
  message(FATAL_ERROR "${HEADER} declares nothing with KRX_API")
endif()
foreach(name IN LISTS names)
  if(name IN_LIST data)
    string(APPEND text "    ${name}${data_mark}\n")
  else()
    string(APPEND text "    ${name}${function_mark}\n")
  endif()
endforeach()
string(APPEND text "${end}")
file(CONFIGURE OUTPUT "${OUT}" CONTENT "${text}" @ONLY)
