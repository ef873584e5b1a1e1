# read_command_tree(OUT): runs `${CCM} --command-tree` and sets OUT to its lines, one command a
# line (its name, then its option names, "=" after each that takes a value), the root first.
# Included by the scripts that write the completion and the man page from the tool's definitions.
function(read_command_tree out)
  execute_process(COMMAND ${CCM} --command-tree OUTPUT_VARIABLE tree RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CCM} --command-tree failed: ${status}")
  endif()
  string(STRIP "${tree}" tree)
  string(REPLACE "\n" ";" lines "${tree}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()
