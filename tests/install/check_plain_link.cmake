# A program that links the static library the ordinary way, by -lqorlib and
# by the archive's path, with only the libraries the package names (the C++
# runtime's and OpenSSL's crypto library) on its link line, opens a
# simulated card under QORSIM.
#   cmake -DCC=<C compiler> -DCXX=<C++ compiler> -DARCHIVE=<libqorlib.a> -DINCLUDE=<include folder>
#         -DSOURCE=<simopen.c> -DWORK=<scratch dir> -P check_plain_link.cmake
if(NOT (DEFINED CC AND DEFINED CXX AND DEFINED ARCHIVE AND DEFINED INCLUDE AND DEFINED SOURCE AND DEFINED WORK))
  message(FATAL_ERROR "check_plain_link: give CC, CXX, ARCHIVE, INCLUDE, SOURCE and WORK")
endif()

# step(<what> <variable> <command...>): the command must succeed; its
# standard output goes into the variable.
macro(step what var)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE step_rc OUTPUT_VARIABLE ${var} ERROR_VARIABLE step_err)
  if(NOT step_rc EQUAL 0)
    message(FATAL_ERROR "check_plain_link: ${what}: status ${step_rc}\n${${var}}\n${step_err}")
  endif()
endmacro()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
get_filename_component(libdir ${ARCHIVE} DIRECTORY)
step("compile" said ${CC} -c ${SOURCE} -I ${INCLUDE} -o ${WORK}/simopen.o)
step("link with -lqorlib" said ${CXX} ${WORK}/simopen.o -L${libdir} -lqorlib -lcrypto -pthread -ldl -lm -o ${WORK}/by-name)
step("link with the archive" said ${CXX} ${WORK}/simopen.o ${ARCHIVE} -lcrypto -pthread -ldl -lm -o ${WORK}/by-path)
foreach(prog by-name by-path)
  step("run ${prog}" said ${CMAKE_COMMAND} -E env --unset=QORROOT QORSIM=0:QUB5 ${WORK}/${prog})
  if(NOT said MATCHES "simopen: opened QUB5" OR said MATCHES "no simulated platform")
    message(FATAL_ERROR "check_plain_link: ${prog} said:\n${said}")
  endif()
  message(STATUS "check_plain_link: ${prog} opened a simulated card")
endforeach()
