# Links objects into one relocatable object that keeps global only the names
# of an export list (the library's qorlib.o, lib/CMakeLists.txt):
#
#   cmake -DLD=<GNU ld> -DOBJCOPY=<objcopy> -DUNIQUE_TO_WEAK=<tool> -DEXPORTS=<list file>
#         -DOBJECTS=<object;...> -DOUTPUT=<object> -P qub_relocatable.cmake
#
# The objects are linked into one (GNU ld -r), its section groups dissolved
# (the copies of an inline function or a template the link kept become its
# own, so a program's copies of the same never stand in for them), then
# every global name not on the list is made local. gcc marks the static
# variables of inline functions as unique globals, which objcopy leaves
# global: UNIQUE_TO_WEAK makes them ordinary weak ones first.
#
# The static initialisers keep the order of the objects, as a program's link
# runs them: each object's initialiser sections stay sections of their own
# (--unique), in the objects' order. Merged, the sections outside a group
# would come first and those of the groups after them; clang puts the
# initialiser of an inline variable in its variable's group, so an
# initialiser of a later object that uses the variable would run before the
# variable is constructed, and the construction would undo its work.
cmake_minimum_required(VERSION 3.20)
foreach(v LD OBJCOPY UNIQUE_TO_WEAK EXPORTS OBJECTS OUTPUT)
  if(NOT DEFINED ${v} OR "${${v}}" STREQUAL "")
    message(FATAL_ERROR "qub_relocatable: ${v} not given")
  endif()
endforeach()
get_filename_component(dir ${OUTPUT} DIRECTORY)
get_filename_component(name ${OUTPUT} NAME_WE)
set(whole ${dir}/${name}-whole.o)
set(weak ${dir}/${name}-weak.o)
execute_process(COMMAND ${LD} -r --unique=.init_array -o ${whole} ${OBJECTS} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${UNIQUE_TO_WEAK} ${whole} ${weak} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${OBJCOPY} --remove-section=.group --keep-global-symbols=${EXPORTS} ${weak} ${OUTPUT}
                COMMAND_ERROR_IS_FATAL ANY)
