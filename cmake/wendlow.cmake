# Target helpers shared by every directory.

# A unit costs a second or more before its first line (loading the precompiled headers), so a target's
# units are compiled in batches of eight: names at file scope (anonymous namespaces too) must be unique
# within a target. A source that must stay alone sets SKIP_UNITY_BUILD_INCLUSION.
function(wendlow_batch_units name)
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
endfunction()

# An application library: includes are rooted at src/ ("model/workspace.h").
function(wendlow_add_library name)
  add_library(${name} STATIC ${ARGN})
  wendlow_batch_units(${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC fmt::fmt)
  wendlow_reuse_pch(${name} wendlow_library_pch)
endfunction()

# A terminal-library layer: includes are rooted at vessa/src ("os/log.h") and vessa/include ("vessa.h").
# A layer's root holds only its own folder (a link in the build tree), so its code reaches the
# headers of the layers it links and no others.
function(vessa_add_library name)
  add_library(${name} STATIC ${ARGN})
  wendlow_batch_units(${name})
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
  wendlow_reuse_pch(${name} wendlow_library_pch)
endfunction()

# GNU ld takes half as much CPU time again as lld on our sanitizer programs, most of it reading the
# libraries' debug information, and a build links a hundred programs.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld WENDLOW_LINKER_LLD)
  if(WENDLOW_LINKER_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Data the tests read lives in the checkout, so a fresh clone tests on its own.
set(WENDLOW_TEST_DATA_DIR ${PROJECT_SOURCE_DIR}/tests/testdata)

# Precompiled headers. Every test unit parses GoogleTest, {fmt} and the common standard headers, and
# the units built on Boost.Asio and nlohmann/json spend most of their compile time parsing those: each
# set is compiled once, by a target of its own, and reused by every target that includes it (they all
# share the flags a precompiled header depends on; -Winvalid-pch says when one is not used).
# (GCC only: clang refuses a precompiled header when the command line defines other macros.)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  option(WENDLOW_PCH "Precompile the headers most units parse" ON)
else()
  set(WENDLOW_PCH OFF)
endif()
# {fmt} 9 defines its formatting core as a template in format.h, so each unit that formats would compile
# its own copy of every integer and floating-point writer; fmt_prelude.h declares the shared library's
# instance extern, and every set below carries it.
if(NOT fmt_VERSION VERSION_EQUAL 9.1.0)
  message(FATAL_ERROR "cmake/fmt_prelude.h names {fmt} 9.1's internals; found {fmt} ${fmt_VERSION}")
endif()
set(WENDLOW_FMT_PCH_HEADERS <fmt/format.h> ${PROJECT_SOURCE_DIR}/cmake/fmt_prelude.h)
set(WENDLOW_LIBRARY_PCH_HEADERS
  <algorithm> <array> <cstdint> <cstring> <expected> <optional> <span> <string> <string_view> <vector>
  ${WENDLOW_FMT_PCH_HEADERS})
set(WENDLOW_TEST_PCH_HEADERS
  <algorithm> <array> <cstdint> <cstring> <expected> <filesystem> <optional> <span> <string> <string_view>
  <vector> ${WENDLOW_FMT_PCH_HEADERS} <gtest/gtest.h>)
# <utility> first: Boost 1.74's awaitable.hpp uses std::exchange without including it.
set(WENDLOW_NETWORK_PCH_HEADERS
  <utility> ${WENDLOW_FMT_PCH_HEADERS} <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/detached.hpp>
  <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp> <boost/asio/redirect_error.hpp>
  <boost/asio/steady_timer.hpp> <boost/asio/this_coro.hpp> <boost/asio/use_awaitable.hpp>
  <boost/asio/write.hpp> <nlohmann/json.hpp>)

# Qt Widgets as our code uses it: without Qt's lower-case keywords (`signals`, `slots`, `emit`), which
# would otherwise rewrite ordinary names in the headers a Qt unit includes.
add_library(wendlow_qt INTERFACE)
target_link_libraries(wendlow_qt INTERFACE Qt6::Widgets)
target_compile_definitions(wendlow_qt INTERFACE QT_NO_KEYWORDS)

set(WENDLOW_QT_PCH_HEADERS <QApplication> <QEvent> <QPainter> <QPointer> <QString> <QWidget>)

# wendlow_pch_owner(<name> HEADERS ... LIBS ...): a target that only compiles one set of headers.
function(wendlow_pch_owner name)
  cmake_parse_arguments(ARG "" "" "HEADERS;LIBS" ${ARGN})
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/${name}.cpp CONTENT "// Owns the precompiled headers of ${name}.\n")
  add_library(${name} OBJECT ${PROJECT_BINARY_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

if(WENDLOW_PCH)
  find_package(Boost 1.74 REQUIRED)
  wendlow_pch_owner(wendlow_library_pch HEADERS ${WENDLOW_LIBRARY_PCH_HEADERS} LIBS fmt::fmt)
  wendlow_pch_owner(wendlow_test_pch HEADERS ${WENDLOW_TEST_PCH_HEADERS} LIBS GTest::gtest fmt::fmt)
  wendlow_pch_owner(wendlow_network_pch HEADERS ${WENDLOW_NETWORK_PCH_HEADERS}
    LIBS fmt::fmt Boost::boost nlohmann_json::nlohmann_json)
  wendlow_pch_owner(wendlow_network_test_pch HEADERS ${WENDLOW_TEST_PCH_HEADERS} ${WENDLOW_NETWORK_PCH_HEADERS}
    LIBS GTest::gtest fmt::fmt Boost::boost nlohmann_json::nlohmann_json)
  # Qt code is built position-independent (Qt requires it), which a precompiled header must match.
  wendlow_pch_owner(wendlow_qt_pch HEADERS ${WENDLOW_LIBRARY_PCH_HEADERS} ${WENDLOW_QT_PCH_HEADERS}
    LIBS fmt::fmt wendlow_qt)
  # Without Qt Test's directory-specific definition, so that every test directory can reuse it.
  wendlow_pch_owner(wendlow_qt_test_pch HEADERS ${WENDLOW_TEST_PCH_HEADERS} ${WENDLOW_QT_PCH_HEADERS}
    LIBS GTest::gtest fmt::fmt wendlow_qt)
endif()

# wendlow_reuse_pch(<target> <owner>): compile <target> with <owner>'s precompiled headers.
# A later call replaces an earlier one (a library that turns out to be built on the network headers).
function(wendlow_reuse_pch target owner)
  if(WENDLOW_PCH)
    set_property(TARGET ${target} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM ${owner})
    target_compile_options(${target} PRIVATE -Winvalid-pch)
  endif()
endfunction()

# A library or test target whose units are built on Boost.Asio and nlohmann/json. It takes their
# compile definitions even where it uses only one of them, or the precompiled headers would not match.
function(wendlow_use_network_pch target)
  if(WENDLOW_PCH)
    target_link_libraries(${target} PRIVATE Boost::boost nlohmann_json::nlohmann_json)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    wendlow_reuse_pch(${target} wendlow_network_test_pch)
  else()
    wendlow_reuse_pch(${target} wendlow_network_pch)
  endif()
endfunction()

# A library target whose units are built on Qt Widgets.
function(wendlow_use_qt_pch target)
  target_link_libraries(${target} PRIVATE wendlow_qt fmt::fmt)
  wendlow_reuse_pch(${target} wendlow_qt_pch)
endfunction()

# A GoogleTest executable for one directory's *_test.cpp files:
#   wendlow_add_tests(<name> [QT|XVFB] SOURCES a_test.cpp ... LIBS target ...)
# Each test suite is a CTest test of its own (cmake/test_suites.cmake). QT tests run inside an offscreen
# QApplication, XVFB tests inside one on a virtual X server of their own.
function(wendlow_add_tests name)
  cmake_parse_arguments(ARG "QT;XVFB" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # A test unit costs seconds before its first line (the deferred instantiations of GoogleTest and the other
  # precompiled headers), so the units of a test program are compiled in batches, twice the libraries' size
  # (a test source is short beside what it instantiates): names at file scope must be unique within the
  # program.
  wendlow_batch_units(${name})
  set_target_properties(${name} PROPERTIES UNITY_BUILD_BATCH_SIZE 16)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  if(ARG_XVFB)
    target_link_libraries(${name} PRIVATE wendlow_xvfb_test_main wendlow_qt Qt6::Test fmt::fmt)
    wendlow_reuse_pch(${name} wendlow_qt_test_pch)
  elseif(ARG_QT)
    target_link_libraries(${name} PRIVATE wendlow_qt_test_main wendlow_qt Qt6::Test fmt::fmt)
    wendlow_reuse_pch(${name} wendlow_qt_test_pch)
  else()
    wendlow_reuse_pch(${name} wendlow_test_pch)
    # Every test case runs in a process of its own, and a position-independent sanitizer binary spends
    # half of its start-up relocating itself. (Qt programs stay position-independent: Qt requires it.)
    target_link_options(${name} PRIVATE -no-pie)
  endif()
  # Listed again when the program or what a suite asks of CTest changes.
  set(suites ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  add_custom_command(OUTPUT ${suites}
    COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${name}> -D DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}
      -D ENVIRONMENT=WENDLOW_TEST_DATA_DIR=${WENDLOW_TEST_DATA_DIR} -D OUTPUT=${suites}
      -P ${PROJECT_SOURCE_DIR}/cmake/test_suites.cmake
    DEPENDS ${name} ${PROJECT_SOURCE_DIR}/cmake/test_suites.cmake ${PROJECT_SOURCE_DIR}/cmake/test_resources.cmake
    VERBATIM)
  add_custom_target(${name}_suites ALL DEPENDS ${suites})
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS [==[${suites}]==])\n  include([==[${suites}]==])\nelse()\n"
    "  add_test([==[${name}_NOT_BUILT]==] [==[${name}_NOT_BUILT]==])\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# A Google Benchmark program: wendlow_add_benchmark(<name> SOURCES ... LIBS ...)
function(wendlow_add_benchmark name)
  if(NOT WENDLOW_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
  wendlow_compile_only(${name})
endfunction()

# A target that a sanitizer build compiles only to keep it building and never runs (a benchmark, whose
# timings would mean nothing there): its own units skip the instrumentation, optimisation and debug
# information, which serve no run. The libraries it links stay instrumented.
function(wendlow_compile_only name)
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
    target_compile_options(${name} PRIVATE -fno-sanitize=all -O0 -g0)
  endif()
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
