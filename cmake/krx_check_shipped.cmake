# cmake -DBIN=build-win/bin -DVERSION=1.0.0 -DOBJDUMP=... -DWINDRES=...
#       -P krx_check_shipped.cmake
#
# Fails unless the Windows binaries are as shipped:
# - krx.dll, contrast-adjust.exe, contrast-adjust.com and krx.exe carry no debug
#   information; a .gnu_debuglink names FILE.debug beside them, which holds it;
# - each has a version resource whose file and product versions are VERSION; the
#   programs also have their icon, contrast-adjust.exe is a window (GUI subsystem)
#   program, contrast-adjust.com (its console companion) and krx.exe (the service
#   tool) console ones;
# - no program in BIN exports anything (so the linker makes no import library
#   for one).
cmake_minimum_required(VERSION 3.25)

set(failed FALSE)
macro(fail text)
  message("${text}")
  set(failed TRUE)
endmacro()

function(run out_var)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed: ${error}")
  endif()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

string(REPLACE "." ", " version_commas "${VERSION}")
foreach(file krx.dll contrast-adjust.exe contrast-adjust.com krx.exe)
  set(binary ${BIN}/${file})
  run(sections ${OBJDUMP} -h ${binary})
  if(sections MATCHES " \\.debug_[a-z]+ ")
    fail("${file} still carries debug information")
  endif()
  if(NOT sections MATCHES " \\.gnu_debuglink ")
    fail("${file} names no debug file (.gnu_debuglink)")
  endif()
  if(NOT EXISTS ${binary}.debug)
    fail("${file}.debug is missing")
  else()
    run(debug_sections ${OBJDUMP} -h ${binary}.debug)
    if(NOT debug_sections MATCHES " \\.debug_info ")
      fail("${file}.debug holds no .debug_info")
    endif()
  endif()
  # windres fails on a file without resources: then there is nothing to find.
  execute_process(COMMAND ${WINDRES} -i ${binary} -O rc OUTPUT_VARIABLE resources
                  ERROR_QUIET RESULT_VARIABLE rc)
  foreach(expected "FILEVERSION ${version_commas}, 0" "PRODUCTVERSION ${version_commas}, 0"
                   "VALUE \"FileVersion\", \"${VERSION}\"" "VALUE \"ProductVersion\", \"${VERSION}\""
                   "VALUE \"OriginalFilename\", \"${file}\"")
    string(FIND "${resources}" "${expected}" at)
    if(at EQUAL -1)
      fail("${file}: its version resource lacks ${expected}")
    endif()
  endforeach()
  if(file MATCHES "\\.(exe|com)$")
    if(NOT resources MATCHES "Type: group icon")
      fail("${file} has no icon")
    endif()
    run(headers ${OBJDUMP} -p ${binary})
    if(file MATCHES "^(krx\\.exe|contrast-adjust\\.com)$")
      set(subsystem 00000003)
      set(kind "a console")
    else()
      set(subsystem 00000002)
      set(kind "a window (GUI subsystem)")
    endif()
    if(NOT headers MATCHES "Subsystem[ \t]+${subsystem}")
      fail("${file} is not ${kind} program")
    endif()
  endif()
endforeach()

file(GLOB programs ${BIN}/*.exe ${BIN}/*.com)
foreach(program IN LISTS programs)
  run(headers ${OBJDUMP} -p ${program})
  if(headers MATCHES "\\[Ordinal/Name Pointer\\] Table")
    get_filename_component(name ${program} NAME)
    fail("${name} exports names")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "the Windows binaries are not as shipped")
endif()
list(LENGTH programs count)
message("krx.dll, contrast-adjust.exe, contrast-adjust.com and krx.exe stripped, with debug files and version ${VERSION}; ${count} programs export nothing")
