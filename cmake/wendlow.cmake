# Target helpers shared by every directory.

# An application library: includes are rooted at src/ ("model/workspace.h").
function(wendlow_add_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC fmt::fmt)
endfunction()

# A terminal-library layer: includes are rooted at vessa/src ("os/log.h") and vessa/include ("vessa.h").
# A layer's root holds only its own folder (a link in the build tree), so its code reaches the
# headers of the layers it links and no others.
function(vessa_add_library name)
  add_library(${name} STATIC ${ARGN})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/vessa/src ${CMAKE_CURRENT_SOURCE_DIR})
  if(folder MATCHES "^\\.\\." OR folder MATCHES "/")
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/vessa/src ${PROJECT_SOURCE_DIR}/vessa/include)
  else()
    set(root ${CMAKE_BINARY_DIR}/include_roots/${name})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
    target_include_directories(${name} PUBLIC ${root} ${PROJECT_SOURCE_DIR}/vessa/include)
  endif()
  target_link_libraries(${name} PUBLIC fmt::fmt)
endfunction()

# A GoogleTest executable for one directory's *_test.cpp files:
#   wendlow_add_tests(<name> SOURCES a_test.cpp ... LIBS target ...)
# Every test case is registered with CTest on its own.
function(wendlow_add_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "WENDLOW_TEST_DATA_DIR=${PROJECT_SOURCE_DIR}/../shared/testdata")
endfunction()

# A Google Benchmark program: wendlow_add_benchmark(<name> SOURCES ... LIBS ...)
function(wendlow_add_benchmark name)
  if(NOT WENDLOW_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# A libFuzzer target, built only with clang and WENDLOW_FUZZ=ON:
#   wendlow_add_fuzzer(<name> SOURCES ... LIBS ...)
function(wendlow_add_fuzzer name)
  if(NOT WENDLOW_FUZZ OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${name})
endfunction()

# clang before 19 reports an older concepts level, which hides libstdc++'s std::expected although clang 16
# compiles it; the fuzz build uses clang 16. Boost.Asio looks for clang's coroutines only in libc++'s
# experimental header, so it is told that the standard ones are there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 16
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts> $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>)
  add_compile_definitions(BOOST_ASIO_HAS_CO_AWAIT BOOST_ASIO_HAS_STD_COROUTINE)
endif()
