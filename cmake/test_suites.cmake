# Registers one CTest test per GoogleTest suite of a test program, run after the program is built:
#   cmake -D PROGRAM=<exe> -D DIRECTORY=<dir> -D ENVIRONMENT=<NAME=value> -D OUTPUT=<file> -P test_suites.cmake
# A suite runs in one process, as GoogleTest runs it: a sanitizer process costs a third of a second to
# start and end, which per test case was a large part of the whole test run.
execute_process(COMMAND ${PROGRAM} --gtest_list_tests
  WORKING_DIRECTORY ${DIRECTORY}
  RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE errors TIMEOUT 120)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "listing the tests of ${PROGRAM} failed (${status}):\n${listing}${errors}")
endif()

set(script "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Suites start in the first column ("Suite." or "Prefix/Suite/0.", then perhaps "  # TypeParam = …");
  # their cases are indented below them.
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.")
    set(suite ${CMAKE_MATCH_1})
    string(APPEND script
      "add_test([==[${suite}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${DIRECTORY}]==]"
      " ENVIRONMENT [==[${ENVIRONMENT}]==])\n")
  endif()
endforeach()
file(WRITE ${OUTPUT} "${script}")
