# cmake -DHEADER=krx.h -DLIBRARY=libkrx.so|krx.dll -DTOOL=nm|objdump
#       [-DSYMBOLS=packaging/krx.symbols] [-DIMPORT_LIBRARY=krx.lib -DLLVM_NM=llvm-nm
#        [-DSYMBOL_PREFIX=_]]
#       -P krx_check_exports.cmake
#
# Fails unless the shared library exports exactly the names declared in krx.h, both
# ways: nothing declared is missing, nothing else is exported. TOOL is nm for an ELF
# library (its dynamic symbol table) and objdump for a DLL (its export table). With
# SYMBOLS, the Debian symbols file must list the same names; with IMPORT_LIBRARY, the
# DLL's MSVC-style import library must import them (its __imp_ symbols, with
# SYMBOL_PREFIX before the name: "_" for the C names of 32-bit code).
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/krx_api.cmake)

# Prints the names in `a` that `b` lacks, under `title`; sets failed in the caller.
function(krx_report_missing title a b)
  set(missing ${${a}})
  if(${b})
    list(REMOVE_ITEM missing ${${b}})
  endif()
  if(missing)
    list(LENGTH missing count)
    list(JOIN missing "\n  " lines)
    message("${title} (${count}):\n  ${lines}")
    set(failed TRUE PARENT_SCOPE)
  endif()
endfunction()

function(krx_exported_names library tool out_var)
  get_filename_component(tool_name "${tool}" NAME)
  if(tool_name MATCHES "objdump")
    execute_process(COMMAND "${tool}" -p "${library}" OUTPUT_VARIABLE text
                    RESULT_VARIABLE rc)
    # The export name table, up to its blank line: "\t[   0] WComOpen" rows.
    string(FIND "${text}" "[Ordinal/Name Pointer] Table" table)
    set(rows "")
    if(NOT table EQUAL -1)
      string(SUBSTRING "${text}" ${table} -1 text)
      string(FIND "${text}" "\n\n" end)
      string(SUBSTRING "${text}" 0 ${end} text)
      string(REPLACE "[" "<" text "${text}")  # no brackets in CMake lists
      string(REPLACE "]" ">" text "${text}")
      string(REGEX MATCHALL "< *[0-9]+> [A-Za-z_][A-Za-z0-9_@]*" rows "${text}")
    endif()
  else()
    execute_process(COMMAND "${tool}" -D --defined-only "${library}" OUTPUT_VARIABLE text
                    RESULT_VARIABLE rc)
    string(REGEX MATCHALL "[^\n]+" rows "${text}")
  endif()
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${tool} failed on ${library}")
  endif()
  set(names "")
  foreach(row IN LISTS rows)
    if(row MATCHES "([A-Za-z_][A-Za-z0-9_.]*)(@+[A-Za-z0-9_.]*)?$")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  set(${out_var} "${names}" PARENT_SCOPE)
endfunction()

# The names an import library imports: its __imp_NAME symbols.
function(krx_imported_names library nm out_var)
  execute_process(COMMAND "${nm}" "${library}" OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${nm} failed on ${library}")
  endif()
  string(REGEX MATCHALL " __imp_${SYMBOL_PREFIX}[A-Za-z_][A-Za-z0-9_]*" rows "${text}")
  set(names "")
  foreach(row IN LISTS rows)
    string(REPLACE " __imp_${SYMBOL_PREFIX}" "" name "${row}")
    list(APPEND names "${name}")
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  set(${out_var} "${names}" PARENT_SCOPE)
endfunction()

# The names of a Debian symbols file: " NAME@VERSION MINVER" lines.
function(krx_symbols_file_names file out_var)
  file(STRINGS "${file}" rows REGEX "^ [^ ]+@[^ ]+ ")
  set(names "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^ ([^@ ]+)@.*" "\\1" name "${row}")
    list(APPEND names "${name}")
  endforeach()
  list(SORT names)
  set(${out_var} "${names}" PARENT_SCOPE)
endfunction()

krx_api_names("${HEADER}" declared)
krx_exported_names("${LIBRARY}" "${TOOL}" exported)
set(failed FALSE)
get_filename_component(library_name "${LIBRARY}" NAME)
krx_report_missing("declared in krx.h, not exported by ${library_name}" declared exported)
krx_report_missing("exported by ${library_name}, not declared in krx.h" exported declared)
if(SYMBOLS)
  krx_symbols_file_names("${SYMBOLS}" listed)
  get_filename_component(symbols_name "${SYMBOLS}" NAME)
  krx_report_missing("declared in krx.h, not in ${symbols_name} (add \" NAME@Base VERSION\")"
                     declared listed)
  krx_report_missing("in ${symbols_name}, not declared in krx.h" listed declared)
endif()
if(IMPORT_LIBRARY)
  krx_imported_names("${IMPORT_LIBRARY}" "${LLVM_NM}" imported)
  get_filename_component(import_name "${IMPORT_LIBRARY}" NAME)
  krx_report_missing("declared in krx.h, not imported by ${import_name}" declared imported)
  krx_report_missing("imported by ${import_name}, not declared in krx.h" imported declared)
endif()
if(failed)
  message(FATAL_ERROR "the exports of ${library_name} differ from krx.h")
endif()
list(LENGTH declared count)
message("${library_name} exports the ${count} names of krx.h and nothing else")
