# The names the library exports: every declaration of include/krx/krx.h that starts
# with KRX_API (functions and data). One parser for the linker's version script, the
# export check and the documentation check, so that the three cannot disagree.
#
# Usable from a CMakeLists.txt (include) and from a script run with cmake -P.

# Removes /* */ and // comments, preprocessor lines and line joins from C text.
function(krx_strip_c_comments text out_var)
  string(REPLACE "\\\n" " " text "${text}")
  set(result "")
  while(TRUE)
    string(FIND "${text}" "/*" open)
    if(open EQUAL -1)
      break()
    endif()
    string(SUBSTRING "${text}" 0 ${open} before)
    math(EXPR after_open "${open} + 2")
    string(SUBSTRING "${text}" ${after_open} -1 rest)
    string(FIND "${rest}" "*/" close)
    if(close EQUAL -1)
      set(rest "")
    else()
      math(EXPR after_close "${close} + 2")
      string(SUBSTRING "${rest}" ${after_close} -1 rest)
    endif()
    string(APPEND result "${before} ")
    set(text "${rest}")
  endwhile()
  string(APPEND result "${text}")
  string(REGEX REPLACE "//[^\n]*" "" result "${result}")
  string(REGEX REPLACE "(^|\n)[ \t]*#[^\n]*" "\\1" result "${result}")
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

# Sets out_var to the sorted list of the names declared with KRX_API in `header`.
# A declaration may span lines; its name is the last identifier before its first
# "(" (a function) or "[" (an array), else its last identifier (a scalar).
function(krx_api_names header out_var)
  file(READ "${header}" text)
  krx_strip_c_comments("${text}" text)
  # CMake lists split at ";" but not inside brackets: take the brackets out first.
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REGEX REPLACE "[{}\n\t ]+" " " text "${text}")
  set(names "")
  foreach(statement IN LISTS text)
    string(FIND "${statement}" "KRX_API " at)
    if(at EQUAL -1)
      continue()
    endif()
    string(SUBSTRING "${statement}" ${at} -1 statement)
    string(FIND "${statement}" "(" paren)
    if(NOT paren EQUAL -1)
      string(SUBSTRING "${statement}" 0 ${paren} statement)
    endif()
    if(statement MATCHES "([A-Za-z_][A-Za-z0-9_]*)[ *]*$")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  set(${out_var} "${names}" PARENT_SCOPE)
endfunction()
