# The README's link lines for a program that hosts plug-ins (the indented
# "cc " lines under "## Core-model plug-ins"), run as written in a folder
# holding the program's object and the installed qorlib.o and libqorlib.a;
# each program hosts the test core model, which calls back into the library.
#   cmake -DPREFIX=<installed prefix> -DWORK=<scratch dir> -DREADME=<README.md>
#         -DSOURCE=<corehost.c> -DTESTCORE=<core model .so> -P check_host_link.cmake
cmake_minimum_required(VERSION 3.20)
foreach(v PREFIX WORK README SOURCE TESTCORE)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "check_host_link: ${v} not given")
  endif()
endforeach()

file(READ ${README} text)
string(FIND "${text}" "\n## Core-model plug-ins\n" from)
if(from EQUAL -1)
  message(FATAL_ERROR "check_host_link: the README has no section \"Core-model plug-ins\"")
endif()
string(SUBSTRING "${text}" ${from} -1 section)
string(SUBSTRING "${section}" 1 -1 rest)
string(FIND "${rest}" "\n## " end)
if(NOT end EQUAL -1)
  string(SUBSTRING "${rest}" 0 ${end} section)
endif()
string(REGEX MATCHALL "\n    cc [^\n]*" lines "${section}")
set(forms "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line MATCHES " qorlib\\.o ")
    list(APPEND forms object)
  endif()
  if(line MATCHES "libqorlib\\.a")
    list(APPEND forms archive)
  endif()
endforeach()
if(NOT "object" IN_LIST forms OR NOT "archive" IN_LIST forms)
  message(FATAL_ERROR "check_host_link: the README gives no link line with qorlib.o and with libqorlib.a:\n${lines}")
endif()

# The core root's path is short (the library takes at most 47 characters):
# a fresh folder under /tmp, removed at the end and on a failure.
execute_process(COMMAND mktemp -d /tmp/qubcore.XXXXXX OUTPUT_VARIABLE root OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "check_host_link: no folder for the core root")
endif()
function(fail text)
  file(REMOVE_RECURSE ${root})
  message(FATAL_ERROR "check_host_link: ${text}")
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK} ${root}/core)
configure_file(${PREFIX}/lib/qorlib.o ${WORK}/qorlib.o COPYONLY)
configure_file(${PREFIX}/lib/libqorlib.a ${WORK}/libqorlib.a COPYONLY)
configure_file(${TESTCORE} ${root}/core/CoreCPU_TST.so COPYONLY)
execute_process(COMMAND cc -c ${SOURCE} -I${PREFIX}/include -o prog.o WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  fail("compiling the host program failed:\n${err}")
endif()
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  file(REMOVE ${WORK}/prog)
  execute_process(COMMAND sh -c "${line}" WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    fail("[${line}] does not link (${rc}):\n${out}\n${err}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env QORROOT=${root} ${WORK}/prog RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "corehost: the core model answered")
    fail("the program of [${line}] did not host the core model (${rc}):\n${out}\n${err}")
  endif()
  message(STATUS "check_host_link: [${line}] links a program that hosts a core model")
endforeach()
file(REMOVE_RECURSE ${root})
