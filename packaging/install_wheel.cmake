# Installs the krx wheel KRX_WHEEL into the folder KRX_PYTHON_TARGET with pip, as pip
# installs it for a user (the package, pytest_krx.py and krx-<version>.dist-info),
# with KRX_PYTHON3, offline and without byte-compiling. Included by the install step
# of packaging/install.cmake.
message(STATUS "Installing: ${KRX_PYTHON_TARGET}/krx (${KRX_WHEEL})")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1
          ${KRX_PYTHON3} -m pip install --quiet --no-deps --no-compile --upgrade
          --root-user-action=ignore --target ${KRX_PYTHON_TARGET} ${KRX_WHEEL}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pip install of ${KRX_WHEEL} into ${KRX_PYTHON_TARGET}: ${status}")
endif()
# pip records where the wheel came from (direct_url.json, a path in this build tree):
# an installed package has no business naming it.
file(GLOB dist_info LIST_DIRECTORIES true ${KRX_PYTHON_TARGET}/krx-*.dist-info)
foreach(dir IN LISTS dist_info)
  file(REMOVE ${dir}/direct_url.json)
  file(STRINGS ${dir}/RECORD record)
  list(FILTER record EXCLUDE REGEX "/direct_url\\.json,")
  list(JOIN record "\n" record)
  file(WRITE ${dir}/RECORD "${record}\n")
endforeach()
