# vr_py_tests(PREFIX SCRIPT [EACH] [RUNNER cmd...] [ENVIRONMENT ...] [TIMEOUT s] [WORKING_DIRECTORY dir]):
# a Python unittest file as several CTest cases, so that its parts spread over the processors: one
# case per class that sets up something shared, one per test otherwise (EACH: one per test
# always), named PREFIX.Class or PREFIX.Class.test_name. RUNNER goes before the interpreter (a
# namespace of the case's own). The units are read from the file's source (py_cases.py), again
# whenever it changes.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
function(vr_py_tests prefix script)
  cmake_parse_arguments(P "EACH" "TIMEOUT;WORKING_DIRECTORY" "RUNNER;ENVIRONMENT" ${ARGN})
  vr_test_core_rate_at_end()
  set(each)
  if(P_EACH)
    set(each --each)
  endif()
  execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/support/py_cases.py ${each} ${script}
                  OUTPUT_VARIABLE units RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR units STREQUAL "")
    message(FATAL_ERROR "no test cases read from ${script}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})
  string(REPLACE "\n" ";" units "${units}")
  foreach(unit IN LISTS units)
    if(unit STREQUAL "")
      continue()
    endif()
    set(name ${prefix}.${unit})
    add_test(NAME ${name} COMMAND ${P_RUNNER} ${Python3_EXECUTABLE} ${script} ${unit})
    if(P_WORKING_DIRECTORY)
      set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY ${P_WORKING_DIRECTORY})
    endif()
    if(P_ENVIRONMENT)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "${P_ENVIRONMENT}")
    endif()
    if(P_TIMEOUT)
      set_tests_properties(${name} PROPERTIES TIMEOUT ${P_TIMEOUT})
    endif()
  endforeach()
endfunction()
