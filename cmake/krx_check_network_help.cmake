# cmake -DKRX=path/to/krx [-DEMULATOR=wine] -P krx_check_network_help.cmake
#   Fails unless `krx --help` names rfc2217:// exactly when the library krx runs with
#   takes such names: a network device that cannot be reached fails with another
#   reason than "not supported by this device".
cmake_minimum_required(VERSION 3.25)

set(run ${KRX})
if(EMULATOR)
  set(run ${EMULATOR} ${KRX})
endif()
execute_process(COMMAND ${run} --device rfc2217://127.0.0.1:1 ping
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "krx --device rfc2217://127.0.0.1:1 ping: exit status ${rc}, not 1\n${err}")
endif()
string(FIND "${err}" "not supported by this device" unsupported)
execute_process(COMMAND ${run} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "krx --help: exit status ${rc}")
endif()
string(FIND "${help}" "rfc2217://" named)
if(unsupported EQUAL -1 AND named EQUAL -1)
  message(FATAL_ERROR "the library takes rfc2217:// names, but krx --help does not name them")
elseif(NOT unsupported EQUAL -1 AND NOT named EQUAL -1)
  message(FATAL_ERROR "krx --help names rfc2217://, which the library refuses:\n${err}")
endif()
message("krx --help and the library agree on rfc2217://")
