# Checks that no directory includes a header of a directory above it in the stack.
#
#   cmake -DSOURCE_DIR=<tree> "-DLAYERS=<dir;dir;...>" -P check_layering.cmake
#
# LAYERS is the stack from its lowest directory up (the top CMakeLists.txt passes its own folder
# list). Every #include "a/b.h" of a source or header in a layer is resolved against the include
# roots (vessa/src, src, tests) and the file found is placed in the deepest layer that holds it.
# A layer may include itself and anything below it. Tests (*_test.cpp, *_test_support.h) may also include the test
# support in tests/support, which sits high in the stack because it drives whole programs.
# Every upward include is reported as "file:line: ..." and the script fails.

# LAYERS may also come comma-separated (a list cannot pass through a test command).
string(REPLACE "," ";" LAYERS "${LAYERS}")
if(NOT SOURCE_DIR OR NOT LAYERS)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<dir> -DLAYERS=<list> -P check_layering.cmake")
endif()

set(include_roots vessa/src src tests)

# The index of the deepest layer that holds a path relative to SOURCE_DIR, or -1.
function(layer_of path out)
  set(best -1)
  set(best_length 0)
  set(index 0)
  foreach(layer IN LISTS LAYERS)
    string(LENGTH "${layer}/" length)
    string(SUBSTRING "${path}" 0 ${length} head)
    if(head STREQUAL "${layer}/" AND length GREATER best_length)
      set(best ${index})
      set(best_length ${length})
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  set(${out} ${best} PARENT_SCOPE)
endfunction()

# The first line of a file that includes the header, for the report.
function(line_of file header out)
  file(STRINGS "${file}" lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"" AND CMAKE_MATCH_1 STREQUAL header)
      set(${out} ${number} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} 0 PARENT_SCOPE)
endfunction()

set(violations 0)
foreach(layer IN LISTS LAYERS)
  # The top of the stack (tests, bench, fuzz) may include anything.
  if(layer STREQUAL "tests" OR layer STREQUAL "bench" OR layer STREQUAL "fuzz")
    continue()
  endif()
  if(NOT IS_DIRECTORY "${SOURCE_DIR}/${layer}")
    continue()
  endif()
  file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.cpp")
  foreach(file IN LISTS files)
    layer_of("${file}" own)
    list(GET LAYERS ${own} own_name)
    file(STRINGS "${SOURCE_DIR}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+/[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" header "${line}")
      set(target "")
      foreach(root IN LISTS include_roots)
        if(EXISTS "${SOURCE_DIR}/${root}/${header}")
          set(target "${root}/${header}")
          break()
        endif()
      endforeach()
      if(target STREQUAL "")
        continue()
      endif()
      layer_of("${target}" included)
      if(included LESS_EQUAL own)
        continue()
      endif()
      list(GET LAYERS ${included} included_name)
      if(included_name STREQUAL "tests/support" AND file MATCHES "(_test\\.cpp|_test_support\\.h)$")
        continue()
      endif()
      line_of("${SOURCE_DIR}/${file}" "${header}" number)
      message("${file}:${number}: includes \"${header}\" of ${included_name}, which is above ${own_name}")
      math(EXPR violations "${violations} + 1")
    endforeach()
  endforeach()
endforeach()

if(violations GREATER 0)
  message(FATAL_ERROR "${violations} include(s) reach up the stack")
endif()
