# Compiles SOURCE with the C++ compiler CXX (flags in FLAGS, a ;-list) three times: as it is,
# which must succeed, then with each of the DEFINES, which must fail with an error whose text
# matches the paired pattern in PATTERNS. A failure for any other reason (a missing header) is
# not taken for the one expected.
cmake_minimum_required(VERSION 3.25)

function(compile out_result out_text)
  execute_process(COMMAND ${CXX} ${FLAGS} ${ARGN} -fsyntax-only ${SOURCE}
    RESULT_VARIABLE result ERROR_VARIABLE text OUTPUT_VARIABLE text)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

compile(result text)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${SOURCE} does not compile as it is:\n${text}")
endif()

list(LENGTH DEFINES count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET DEFINES ${i} define)
  list(GET PATTERNS ${i} pattern)
  compile(result text -D${define})
  if(result EQUAL 0)
    message(FATAL_ERROR "${SOURCE} compiles with ${define}; it must not")
  endif()
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "${SOURCE} with ${define} fails, but not with an error matching '${pattern}':\n${text}")
  endif()
  message(STATUS "${define}: fails to compile as it must")
endforeach()
