# A program that links the static library the ordinary way, by -lqorlib and
# by the archive's path, with only the libraries the package names (the C++
# runtime's and OpenSSL's crypto library) on its link line, opens a
# simulated card under QORSIM (a build without the simulated platform opens
# no card: the program then fails).
#   cmake -DCC=<C compiler> -DCXX=<C++ compiler> -DARCHIVE=<libqorlib.a> -DINCLUDE=<include folder>
#         -DSOURCE=<simopen.c> -DWORK=<scratch dir> -P check_plain_link.cmake
include(${CMAKE_CURRENT_LIST_DIR}/step.cmake)
needs(CC CXX ARCHIVE INCLUDE SOURCE WORK)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
get_filename_component(libdir ${ARCHIVE} DIRECTORY)
step("compile" "" ${CC} -c ${SOURCE} -I ${INCLUDE} -o ${WORK}/simopen.o)
step("link with -lqorlib" "" ${CXX} ${WORK}/simopen.o -L${libdir} -lqorlib -lcrypto -pthread -ldl -lm -o ${WORK}/by-name)
step("link with the archive" "" ${CXX} ${WORK}/simopen.o ${ARCHIVE} -lcrypto -pthread -ldl -lm -o ${WORK}/by-path)
foreach(prog by-name by-path)
  step("${prog} opens a simulated card" "simopen: opened QUB5"
       ${CMAKE_COMMAND} -E env --unset=QORROOT QORSIM=0:QUB5 ${WORK}/${prog})
endforeach()
