# qm_library(<name> [FUZZED] [DEPS <targets>...] [SYSTEM_DEPS <targets>...])
#
# A library of the client: public headers in include/<name>/, sources in src/,
# GoogleTest cases in tests/ (one executable <name>_tests). FUZZED libraries are
# also built by the fuzz preset and must compile with clang + libc++; the others
# are skipped there.
function(qm_library name)
  cmake_parse_arguments(arg "FUZZED" "" "DEPS;TEST_DEPS" ${ARGN})
  if(QM_FUZZ AND NOT arg_FUZZED)
    return()
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${arg_DEPS})
  if(NOT QM_FUZZ AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(tests)
      add_executable(${name}_tests ${tests})
      target_link_libraries(${name}_tests PRIVATE ${name} ${arg_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
      gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
        WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests)
      qm_test_environment()
    endif()
  endif()
endfunction()

# Every test learns where the source and build trees are from QM_SOURCE_DIR and
# QM_BINARY_DIR. They are set in ctest's own environment when it reads this
# directory's tests (a test property cannot carry two variables through the
# discovered tests of this CMake), so every test it starts inherits them.
function(qm_test_environment)
  set(script ${CMAKE_BINARY_DIR}/qm_test_environment.cmake)
  file(WRITE ${script}
    "set(ENV{QM_SOURCE_DIR} [==[${CMAKE_SOURCE_DIR}]==])\nset(ENV{QM_BINARY_DIR} [==[${CMAKE_BINARY_DIR}]==])\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# qm_testing_library(<name> DEPS <targets>...)
#
# A test-only helper library (fixture writers): sources in testing/src, headers
# in testing/include. Built in the fuzz preset too, where it writes seed inputs.
function(qm_testing_library name)
  cmake_parse_arguments(arg "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/testing/src/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/testing/include)
  target_link_libraries(${name} PUBLIC ${arg_DEPS})
endfunction()

# The pinned root digests (build settings) and the header that carries them.
include(${CMAKE_CURRENT_LIST_DIR}/roots.cmake)
