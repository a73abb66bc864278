# Installs the build tree into a fresh prefix, which the install tests that
# build programs against the installed package share.
#   cmake -DBUILD=<build tree> -DPREFIX=<prefix> -P install_tree.cmake
foreach(v BUILD PREFIX)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "install_tree: ${v} not given")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install_tree: install to ${PREFIX} failed (${rc}):\n${out}\n${err}")
endif()
