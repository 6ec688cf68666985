# Registers one CTest test per GoogleTest suite of a test program, run after the program is built:
#   cmake -D PROGRAM=<exe> -D DIRECTORY=<dir> -D ENVIRONMENT=<NAME=value> -D OUTPUT=<file> -P test_suites.cmake
# A suite runs in one process, as GoogleTest runs it: a sanitizer process costs a third of a second to
# start and end, which per test case was a large part of the whole test run. A suite named in
# test_resources.cmake gets the properties given there.
include(${CMAKE_CURRENT_LIST_DIR}/test_resources.cmake)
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
    set(environment ${ENVIRONMENT})
    set(resources "")
    if(DEFINED WENDLOW_SUITE_${suite})
      cmake_parse_arguments(SUITE "" "PROCESSORS;COST;RESOURCE_LOCK" "" ${WENDLOW_SUITE_${suite}})
      # The software rasterizer's threads, in the programs the suite starts, match the cores it asks for.
      list(APPEND environment LP_NUM_THREADS=${SUITE_PROCESSORS})
      string(APPEND resources " PROCESSORS ${SUITE_PROCESSORS} COST ${SUITE_COST}")
      if(SUITE_RESOURCE_LOCK)
        string(APPEND resources " RESOURCE_LOCK ${SUITE_RESOURCE_LOCK}")
      endif()
    endif()
    string(APPEND script
      "add_test([==[${suite}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${DIRECTORY}]==]"
      " ENVIRONMENT [==[${environment}]==]${resources})\n")
  endif()
endforeach()
file(WRITE ${OUTPUT} "${script}")
