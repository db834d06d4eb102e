# Fails when an object of a kernel library carries exception tables: a kernel
# compiled without non-call exceptions must have no cleanup (no trace guard, no
# destructor, no try), or a floating-point trap inside it would end the
# process instead of unwinding into its caller. Run by CTest with
# -DOBJECTS=<object files separated by |>.
string(REPLACE "|" ";" objects "${OBJECTS}")
if(NOT objects)
  message(FATAL_ERROR "no kernel objects given")
endif()
find_program(OBJDUMP objdump REQUIRED)
set(bad "")
foreach(obj ${objects})
  execute_process(COMMAND ${OBJDUMP} -h ${obj} OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${obj}")
  endif()
  if(sections MATCHES "gcc_except_table")
    list(APPEND bad ${obj})
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "kernel objects with cleanups or handlers: ${bad}")
endif()
list(LENGTH objects count)
message(STATUS "${count} kernel objects without cleanups")
