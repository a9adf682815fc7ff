# cmake -DDOXYGEN=doxygen -DDOXYFILE=reference/Doxyfile -DHEADER=include/krx/krx.h
#       -DOUT=scratch-dir -P krx_check_reference.cmake
#
# The docs check: fails when a declaration of krx.h has no doc comment. Runs the
# reference's Doxyfile with warnings as errors (an undocumented member, a broken
# command), then reads doxygen's XML and asks that every name krx.h declares with
# KRX_API is there with a description, so that a declaration doxygen does not see
# as one cannot slip past the warning.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/krx_api.cmake)

file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
file(WRITE "${OUT}/Doxyfile" "@INCLUDE = ${DOXYFILE}
OUTPUT_DIRECTORY = ${OUT}
GENERATE_HTML = NO
GENERATE_MAN = NO
GENERATE_XML = YES
XML_PROGRAMLISTING = NO
WARN_AS_ERROR = FAIL_ON_WARNINGS
WARN_LOGFILE = ${OUT}/warnings.log
")
execute_process(COMMAND "${DOXYGEN}" "${OUT}/Doxyfile" RESULT_VARIABLE rc
                OUTPUT_VARIABLE output ERROR_VARIABLE output)
set(warnings "")
if(EXISTS "${OUT}/warnings.log")
  file(READ "${OUT}/warnings.log" warnings)
endif()
if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "doxygen on krx.h (each declaration needs its doc comment):\n"
                      "${warnings}${output}")
endif()

# Names of the <memberdef> entries whose brief or detailed description says something.
set(documented "")
file(GLOB pages "${OUT}/xml/*.xml")
foreach(page IN LISTS pages)
  file(READ "${page}" xml)
  string(REPLACE "[" "(" xml "${xml}")  # no brackets or semicolons in CMake lists
  string(REPLACE "]" ")" xml "${xml}")
  string(REPLACE ";" "," xml "${xml}")
  string(REPLACE "<memberdef " ";" members "${xml}")
  list(POP_FRONT members)
  foreach(member IN LISTS members)
    string(FIND "${member}" "</memberdef>" end)
    string(SUBSTRING "${member}" 0 ${end} member)
    # The description test first: each MATCHES sets CMAKE_MATCH_1 anew.
    if(member MATCHES "<para>" AND member MATCHES "<name>([A-Za-z_][A-Za-z0-9_]*)</name>")
      list(APPEND documented "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()

krx_api_names("${HEADER}" declared)
set(missing ${declared})
if(documented)
  list(REMOVE_ITEM missing ${documented})
endif()
if(missing)
  list(JOIN missing "\n  " lines)
  message(FATAL_ERROR "declared in krx.h without a doc comment the reference shows:\n  ${lines}")
endif()
list(LENGTH declared count)
message("the ${count} declarations of krx.h are documented")
