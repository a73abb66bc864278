# step(<who> <what> <expected output> <command...>): the command must succeed
# and print what the expected output matches (a regular expression; "" for
# anything). On a failure the folder STEP_CLEANUP names, when set, is
# removed first.
function(step who what want)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "${want}")
    if(STEP_CLEANUP)
      file(REMOVE_RECURSE ${STEP_CLEANUP})
    endif()
    message(FATAL_ERROR "${who}: ${what} failed (${rc}):\n${out}\n${err}")
  endif()
  message(STATUS "${who}: ${what}")
endfunction()

# needs(<who> <variable>...): each variable is given (-D on the command line).
function(needs who)
  foreach(v IN LISTS ARGN)
    if(NOT DEFINED ${v})
      message(FATAL_ERROR "${who}: ${v} not given")
    endif()
  endforeach()
endfunction()
