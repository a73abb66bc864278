# Installs the build tree into a fresh prefix, which the install tests that
# build programs against the installed package share.
#   cmake -DBUILD=<build tree> -DPREFIX=<prefix> -P install_tree.cmake
include(${CMAKE_CURRENT_LIST_DIR}/step.cmake)
needs(install_tree BUILD PREFIX)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install_tree: install to ${PREFIX} failed (${rc}):\n${out}\n${err}")
endif()
