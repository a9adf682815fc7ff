# cmake -DROOT=SOURCE_TREE -DFOLDERS=app,cli,python -P krx_check_clients.cmake
#   Fails when a file under ROOT/FOLDER names a header of the library's insides:
#   link/, commands/, eestore/, servicemode/, phonesim/ or platform/serial/. The
#   programs and the Python package reach the protocol through krx.h only.
# cmake -DOBJDUMP=... -DLIBRARY=libkrx.so.1 -DCLIENTS=a,b -DNOT_CLIENTS=c
#       -P krx_check_clients.cmake
# (lists separated by commas, which a test's command line keeps as they are)
#   Fails unless each of CLIENTS needs LIBRARY (objdump -p: NEEDED, or a DLL Name)
#   and none of NOT_CLIENTS does.
cmake_minimum_required(VERSION 3.25)

set(failed FALSE)
macro(fail text)
  message("${text}")
  set(failed TRUE)
endmacro()

foreach(list FOLDERS CLIENTS NOT_CLIENTS)
  string(REPLACE "," ";" ${list} "${${list}}")
endforeach()

set(kInsides "(link|commands|eestore|servicemode|phonesim|platform/serial)/[A-Za-z0-9_]+\\.h")

if(DEFINED ROOT)
  foreach(folder IN LISTS FOLDERS)
    file(GLOB_RECURSE files LIST_DIRECTORIES false ${ROOT}/${folder}/*)
    if(NOT files)
      fail("${ROOT}/${folder} holds no file to check")
    endif()
    foreach(f IN LISTS files)
      if(f MATCHES "/__pycache__/|\\.(png|pyc)$")
        continue()
      endif()
      file(STRINGS ${f} lines REGEX "${kInsides}")
      foreach(line IN LISTS lines)
        file(RELATIVE_PATH shown ${ROOT} ${f})
        string(STRIP "${line}" line)
        fail("${shown} names a header of the library's insides: ${line}")
      endforeach()
    endforeach()
  endforeach()
endif()

if(DEFINED OBJDUMP)
  foreach(program IN LISTS CLIENTS NOT_CLIENTS)
    execute_process(COMMAND ${OBJDUMP} -p ${program} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      fail("${OBJDUMP} -p ${program} failed")
      continue()
    endif()
    string(FIND "${text}" "${LIBRARY}" at)
    get_filename_component(name ${program} NAME)
    if(program IN_LIST CLIENTS AND at EQUAL -1)
      fail("${name} does not link ${LIBRARY}")
    elseif(program IN_LIST NOT_CLIENTS AND NOT at EQUAL -1)
      fail("${name} links ${LIBRARY}")
    endif()
  endforeach()
endif()

if(failed)
  message(FATAL_ERROR "the library's clients are not as they should be")
endif()
