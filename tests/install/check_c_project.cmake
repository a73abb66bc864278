# A project whose only language is C configures against the installed
# package (find_package(qorlib)), builds, and its programs run: one calls a
# function of each group of the library's interface on a simulated card, the
# other hosts the test core model.
#   cmake -DPREFIX=<installed prefix> -DWORK=<scratch dir> -DSOURCE=<c_project>
#         -DCC=<C compiler> -DGENERATOR=<generator> -DTESTCORE=<core model .so>
#         -P check_c_project.cmake
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/step.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/core_root.cmake)
needs(PREFIX WORK SOURCE CC GENERATOR TESTCORE)
core_root(root)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
# The project names no C++ compiler: CMAKE_CXX_COMPILER is not given.
step("configure the C project" "" ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build
     -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_C_COMPILER=${CC})
step("build the C project" "" ${CMAKE_COMMAND} --build ${WORK}/build)
step("run each group" "groups: every group answers"
     ${CMAKE_COMMAND} -E env --unset=QORROOT QORSIM=0:QUB5 ${WORK}/build/groups ${WORK})
step("host the core model" "corehost: the core model answered"
     ${CMAKE_COMMAND} -E env QORROOT=${root} ${WORK}/build/corehost)
file(REMOVE_RECURSE ${root})
