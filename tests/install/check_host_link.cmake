# The README's link lines for a program that hosts plug-ins (the indented
# "cc " lines under "## Core-model plug-ins"), run as written in a folder
# holding the program's object and the installed qorlib.o and libqorlib.a;
# each program hosts the test core model, which calls back into the library.
#   cmake -DPREFIX=<installed prefix> -DWORK=<scratch dir> -DREADME=<README.md>
#         -DSOURCE=<corehost.c> -DTESTCORE=<core model .so> -P check_host_link.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/step.cmake)
needs(PREFIX WORK README SOURCE TESTCORE)

file(READ ${README} text)
string(FIND "${text}" "\n## Core-model plug-ins\n" from)
if(from EQUAL -1)
  fail("the README has no section \"Core-model plug-ins\"")
endif()
string(SUBSTRING "${text}" ${from} -1 section)
string(SUBSTRING "${section}" 1 -1 rest)
string(FIND "${rest}" "\n## " end)
if(NOT end EQUAL -1)
  string(SUBSTRING "${rest}" 0 ${end} section)
endif()
string(REGEX MATCHALL "\n    cc [^\n]*" lines "${section}")
if(NOT lines MATCHES " qorlib\\.o " OR NOT lines MATCHES "libqorlib\\.a")
  fail("the README gives no link line with qorlib.o and with libqorlib.a:\n${lines}")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/core_root.cmake)
core_root(root)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
configure_file(${PREFIX}/lib/qorlib.o ${WORK}/qorlib.o COPYONLY)
configure_file(${PREFIX}/lib/libqorlib.a ${WORK}/libqorlib.a COPYONLY)
step("compile the host program" "" cc -c ${SOURCE} -I${PREFIX}/include -o ${WORK}/prog.o)
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  file(REMOVE ${WORK}/prog)
  step("[${line}] links" "" ${CMAKE_COMMAND} -E chdir ${WORK} sh -c "${line}")
  step("the program of [${line}] hosts a core model" "corehost: the core model answered"
       ${CMAKE_COMMAND} -E env QORROOT=${root} ${WORK}/prog)
endforeach()
file(REMOVE_RECURSE ${root})
