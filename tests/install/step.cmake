# Steps of the install test scripts (cmake -P), their messages under the
# script's name. On a failure the folder STEP_CLEANUP names, when set, is
# removed first.
#   step(<what> <expected output> <command...>): the command must succeed and
#     print what the expected output matches (a regular expression; "" for
#     anything);
#   fail(<text>): the script stops with the text;
#   needs(<variable>...): each variable is given (-D on the command line).
get_filename_component(STEP_WHO "${CMAKE_SCRIPT_MODE_FILE}" NAME_WE)

function(fail text)
  if(STEP_CLEANUP)
    file(REMOVE_RECURSE ${STEP_CLEANUP})
  endif()
  message(FATAL_ERROR "${STEP_WHO}: ${text}")
endfunction()

function(step what want)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "${want}")
    fail("${what} failed (${rc}):\n${out}\n${err}")
  endif()
  message(STATUS "${STEP_WHO}: ${what}")
endfunction()

function(needs)
  foreach(v IN LISTS ARGN)
    if(NOT DEFINED ${v})
      fail("${v} not given")
    endif()
  endforeach()
endfunction()
