# core_root(<variable> <who> <core model .so>): a fresh core root holding the
# test core model as core "TST" of platform CPU, its path in <variable>. The
# path is short (the library takes a root of at most 47 characters): a
# folder under /tmp, which the caller removes at the end and on a failure.
function(core_root var who testcore)
  execute_process(COMMAND mktemp -d /tmp/qubcore.XXXXXX OUTPUT_VARIABLE root OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${who}: no folder for the core root")
  endif()
  file(MAKE_DIRECTORY ${root}/core)
  configure_file(${testcore} ${root}/core/CoreCPU_TST.so COPYONLY)
  set(${var} ${root} PARENT_SCOPE)
endfunction()
