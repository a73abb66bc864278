# core_root(<variable>): a fresh core root holding the test core model
# (TESTCORE) as core "TST" of platform CPU, its path in <variable>. The path
# is short (the library takes a root of at most 47 characters): a folder
# under /tmp, which becomes STEP_CLEANUP (step.cmake) and which the caller
# removes at the end.
function(core_root var)
  execute_process(COMMAND mktemp -d /tmp/qubcore.XXXXXX OUTPUT_VARIABLE root OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    fail("no folder for the core root")
  endif()
  file(MAKE_DIRECTORY ${root}/core)
  configure_file(${TESTCORE} ${root}/core/CoreCPU_TST.so COPYONLY)
  set(${var} ${root} PARENT_SCOPE)
  set(STEP_CLEANUP ${root} PARENT_SCOPE)
endfunction()
