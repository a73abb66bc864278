# A project whose only language is C configures against the installed
# package (find_package(qorlib)), builds, and its programs run: one calls a
# function of each group of the library's interface on a simulated card, the
# other hosts the test core model.
#   cmake -DPREFIX=<installed prefix> -DWORK=<scratch dir> -DSOURCE=<c_project>
#         -DCC=<C compiler> -DGENERATOR=<generator> -DTESTCORE=<core model .so>
#         -P check_c_project.cmake
cmake_minimum_required(VERSION 3.20)
foreach(v PREFIX WORK SOURCE CC GENERATOR TESTCORE)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "check_c_project: ${v} not given")
  endif()
endforeach()

# The core root's path is short (the library takes at most 47 characters):
# a fresh folder under /tmp, removed at the end and on a failure.
execute_process(COMMAND mktemp -d /tmp/qubcore.XXXXXX OUTPUT_VARIABLE root OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "check_c_project: no folder for the core root")
endif()

# step(<what> <expected output> <command...>)
function(step what want)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "${want}")
    file(REMOVE_RECURSE ${root})
    message(FATAL_ERROR "check_c_project: ${what} failed (${rc}):\n${out}\n${err}")
  endif()
  message(STATUS "check_c_project: ${what}")
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK} ${root}/core)
# The project names no C++ compiler: CMAKE_CXX_COMPILER is not given.
step("configure the C project" "" ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -G ${GENERATOR}
     -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_C_COMPILER=${CC})
step("build the C project" "" ${CMAKE_COMMAND} --build ${WORK}/build)
step("run each group" "groups: every group answers"
     ${CMAKE_COMMAND} -E env --unset=QORROOT QORSIM=0:QUB5 ${WORK}/build/groups ${WORK})
configure_file(${TESTCORE} ${root}/core/CoreCPU_TST.so COPYONLY)
step("host the core model" "corehost: the core model answered"
     ${CMAKE_COMMAND} -E env QORROOT=${root} ${WORK}/build/corehost)
file(REMOVE_RECURSE ${root})
