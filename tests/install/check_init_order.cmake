# The one relocatable object keeps its objects' static initialisers in their
# order, as a program's link of the objects runs them: a hook declared as an
# inline variable is constructed before a later object's start-up code sets
# it. Made by the library's own step (cmake/qub_relocatable.cmake) from
# objects of each C++ compiler given (clang puts an inline variable's
# initialiser in the variable's section group; gcc does not).
#   cmake -DCOMPILERS=<c++ compiler;...> -DCC=<C compiler> -DLD=<GNU ld> -DOBJCOPY=<objcopy>
#         -DUNIQUE_TO_WEAK=<tool> -DSTEP=<qub_relocatable.cmake> -DSOURCE=<init_order folder>
#         -DWORK=<scratch dir> -P check_init_order.cmake
include(${CMAKE_CURRENT_LIST_DIR}/step.cmake)
needs(COMPILERS CC LD OBJCOPY UNIQUE_TO_WEAK STEP SOURCE WORK)

file(REMOVE_RECURSE ${WORK})
foreach(cxx IN LISTS COMPILERS)
  get_filename_component(name ${cxx} NAME)
  set(dir ${WORK}/${name})
  file(MAKE_DIRECTORY ${dir})
  set(objects)
  foreach(unit start hook enrol)
    step("${name}: compile ${unit}.cpp" "" ${cxx} -std=c++17 -O1 -fPIC -c ${SOURCE}/${unit}.cpp -o ${dir}/${unit}.o)
    list(APPEND objects ${dir}/${unit}.o)
  endforeach()
  # Not through step(), whose arguments would split the list of objects.
  execute_process(COMMAND ${CMAKE_COMMAND} -DLD=${LD} -DOBJCOPY=${OBJCOPY} -DUNIQUE_TO_WEAK=${UNIQUE_TO_WEAK}
                          -DEXPORTS=${SOURCE}/exports.txt "-DOBJECTS=${objects}" -DOUTPUT=${dir}/one.o -P ${STEP}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    fail("${name}: the one object failed (${rc}):\n${out}\n${err}")
  endif()
  step("${name}: compile the program" "" ${CC} -c ${SOURCE}/program.c -o ${dir}/program.o)
  step("${name}: link the program" "" ${cxx} ${dir}/program.o ${dir}/one.o -o ${dir}/program)
  step("${name}: the hook is set" "the hook answers 42" ${dir}/program)
endforeach()
