# qm_library(<name> [FUZZED] [DEPS <targets>...] [SYSTEM_DEPS <targets>...]
#            [NOT_FUZZED <sources>...])
#
# A library of the client: public headers in include/<name>/, sources in src/,
# GoogleTest cases in tests/ (one executable <name>_tests). FUZZED libraries are
# also built by the fuzz preset and must compile with clang + libc++; the others
# are skipped there. NOT_FUZZED names sources (relative to the library) that no
# harness links: the fuzz build leaves them out, as its sanitized compile costs
# several times the default one. A file added later is built there until it is
# named, so a harness that comes to need one finds it.
function(qm_library name)
  cmake_parse_arguments(arg "FUZZED" "" "DEPS;TEST_DEPS;NOT_FUZZED" ${ARGN})
  if(QM_FUZZ AND NOT arg_FUZZED)
    return()
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(QM_FUZZ)
    foreach(source IN LISTS arg_NOT_FUZZED)
      list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${source})
    endforeach()
  endif()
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

# Unity builds (CMAKE_UNITY_BUILD, on in the presets) compile a target's
# sources in a few larger translation units, so that the headers they share
# are read and their inline code generated once per group rather than once per
# file. A file joins a group by a hash of its path: the files of one folder,
# which share a namespace and often the names of their file-local helpers,
# mostly land apart. The number of groups is the least power of two that
# keeps the mean group within the target's UNITY_BUILD_BATCH_SIZE, so a file
# added later never moves another: a growing target only splits groups. Generated
# sources and files marked SKIP_UNITY_BUILD_INCLUSION compile alone.
function(qm_unity_groups target)
  get_target_property(unity ${target} UNITY_BUILD)
  get_target_property(type ${target} TYPE)
  if(NOT unity OR NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY|EXECUTABLE)$")
    return()
  endif()
  get_target_property(size ${target} UNITY_BUILD_BATCH_SIZE)
  if(NOT size)
    set(size 8)
  endif()
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(members)
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE path)
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR ${path} NORMALIZE in_tree)
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${path} NORMALIZE in_build)
    if(NOT path MATCHES "\\.cpp$" OR NOT in_tree OR in_build)
      continue()
    endif()
    get_source_file_property(skip ${path} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    if(NOT skip)
      list(APPEND members ${path})
    endif()
  endforeach()
  list(LENGTH members count)
  set(groups 1)
  math(EXPR held "${groups} * ${size}")
  while(held LESS count)
    math(EXPR groups "${groups} * 2")
    math(EXPR held "${groups} * ${size}")
  endwhile()
  foreach(path IN LISTS members)
    file(RELATIVE_PATH name ${CMAKE_SOURCE_DIR} ${path})
    string(MD5 hash "${name}")
    string(SUBSTRING "${hash}" 0 7 hash)
    math(EXPR group "0x${hash} % ${groups}")
    set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${group})
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
endfunction()

# Groups the sources of every target defined under <dir> (run once all are).
function(qm_unity_groups_under dir)
  get_directory_property(targets DIRECTORY ${dir} BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    qm_unity_groups(${target})
  endforeach()
  get_directory_property(subdirs DIRECTORY ${dir} SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    qm_unity_groups_under(${subdir})
  endforeach()
endfunction()

# The test programs of the optimised build compile their own code at -O1: it
# drives the libraries, which keep -O2, and checks what they give, and -O1
# builds it faster (the client's unit tests in a quarter less time). A test
# program is an executable that links GoogleTest.
function(qm_test_programs_at_o1_under dir)
  get_directory_property(targets DIRECTORY ${dir} BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      get_target_property(links ${target} LINK_LIBRARIES)
      if(links MATCHES "GTest::")
        target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-O1>)
      endif()
    endif()
  endforeach()
  get_directory_property(subdirs DIRECTORY ${dir} SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    qm_test_programs_at_o1_under(${subdir})
  endforeach()
endfunction()

# qm_precompile_standard(<target> [<header>...])
#
# The standard library makes up most of the lines each unity group of a large
# target reads: the target reads it, and the other headers given, once,
# precompiled. Only system headers go in (g++ takes a precompiled header for
# a system header): the project's own are read where they are included, and
# give their warnings there.
function(qm_precompile_standard target)
  target_precompile_headers(${target} PRIVATE <algorithm> <array> <atomic> <bit> <bitset> <cctype> <cerrno>
    <charconv> <chrono> <cmath> <compare> <concepts> <condition_variable> <cstddef> <cstdint> <cstdio> <cstdlib>
    <cstring> <ctime> <deque> <exception> <expected> <filesystem> <fstream> <functional> <initializer_list>
    <iosfwd> <iostream> <limits> <list> <map> <memory> <mutex> <new> <numbers> <numeric> <optional> <ostream>
    <set> <span> <sstream> <stdexcept> <string> <string_view> <system_error> <thread> <tuple> <type_traits>
    <unordered_map> <utility> <variant> <vector> ${ARGN})
endfunction()
