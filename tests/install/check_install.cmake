# Builds and runs a small consumer against the installed tree (installed by
# the test Install.Tree): once through the CMake package
# (find_package(qorlib)), once through pkg-config when the host has it.
# The installed root's programs answer, and the card test program finds
# the root through its own place (on a simulated card when SIMULATION is on).
#   cmake -DPREFIX=<installed prefix> -DWORK=<scratch dir> -DSOURCE=<consumer source>
#         -DCC=<C compiler> -DCXX=<C++ compiler> -DGENERATOR=<generator> [-DSIMULATION=ON]
#         -P check_install.cmake
include(${CMAKE_CURRENT_LIST_DIR}/step.cmake)
needs(PREFIX WORK SOURCE CC CXX GENERATOR)

file(REMOVE_RECURSE ${WORK})
foreach(f include/qub.h lib/libqorlib.a lib/qorlib.o lib/cmake/qorlib/qorlibConfig.cmake
          lib/cmake/qorlib/qorlibConfigVersion.cmake lib/pkgconfig/qorlib.pc)
  if(NOT EXISTS ${PREFIX}/${f})
    fail("${f} not installed")
  endif()
endforeach()

step("configure the consumer" "" ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/consumer
     -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX})
step("build the consumer" "" ${CMAKE_COMMAND} --build ${WORK}/consumer)
step("run the consumer" "" ${WORK}/consumer/consumer)

find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${PREFIX}/lib/pkgconfig)
  execute_process(COMMAND ${PKG_CONFIG} --modversion qorlib OUTPUT_VARIABLE version
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT version STREQUAL "${VERSION}")
    fail("pkg-config says version '${version}', want '${VERSION}'")
  endif()
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs qorlib OUTPUT_VARIABLE flags
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    fail("pkg-config --cflags --libs qorlib failed")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  step("build the consumer through pkg-config" "" ${CC} ${SOURCE}/consumer.c
       -o ${WORK}/consumer-pc ${flags})
  step("run the pkg-config consumer" "" ${WORK}/consumer-pc)
endif()

# The framework stand-in: library, runner, header, the alias table and the
# plug-in folder under the installed root; the installed runner finds a
# plug-in in that folder and the table through its own place (no QORROOT).
foreach(f lib/libqorfw.so bin/qorrun include/qorfw.h include/qub_datafile.h cfg/qorhw.tbl)
  if(NOT EXISTS ${PREFIX}/${f})
    fail("${f} not installed")
  endif()
endforeach()
if(NOT IS_DIRECTORY ${PREFIX}/plugins)
  fail("no plugins folder")
endif()
if(DEFINED TESTPRIM)
  file(COPY ${TESTPRIM} DESTINATION ${PREFIX}/plugins)
  step("the installed runner runs a plug-in of its root" "ALIAS DEVNO=0"
       ${CMAKE_COMMAND} -E env --unset=QORROOT ${PREFIX}/bin/qorrun testprim ALIAS QUB0)
endif()

# The programs of the installed root: the runner (above), rampcheck (making
# a ring), the card test program and ipmqor (printing their usage). Without
# QORROOT the test program takes the folder above its own as the root, as
# the runner does: it boots a simulated card from the installed firmware
# and says nothing of the variable.
file(MAKE_DIRECTORY ${WORK})
foreach(f bin/rampcheck bin/test bin/ipmqor)
  if(NOT EXISTS ${PREFIX}/${f})
    fail("${f} not installed")
  endif()
endforeach()
step("the installed rampcheck makes a ring" "" ${PREFIX}/bin/rampcheck ring ${WORK}/ring.tmp 1)
step("the installed test program prints its usage" "Syntax:  test <devtype>" ${PREFIX}/bin/test --help)
step("the installed ipmqor prints its usage" "Syntax: ipmqor <func>" ${PREFIX}/bin/ipmqor --help)
if(SIMULATION)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=QORROOT QORSIM=0:QUB5 QORSIMSTATE=${WORK}/card.state
                          ${PREFIX}/bin/test qub 0 reset
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "\nFinished test status=0x1\n" OR out MATCHES "QORROOT")
    fail("the installed test program without QORROOT did not boot the card from its root (${rc}):\n${out}\n${err}")
  endif()
  message(STATUS "${STEP_WHO}: the installed test program boots a simulated card from its own root")
endif()
