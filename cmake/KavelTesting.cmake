# One test executable per folder, registered with ctest as one test per suite (or per shard), so
# that the start-up of a suite (libtorch alone costs about half a second) is paid once, not once
# per test case. A failure still names its test: gtest prints "[  FAILED  ] Suite.Case" in the
# output ctest shows on failure, and writes a JUnit report to build/<preset>/test-results/.
#
# Usage: kavel_add_test_suite(NAME <exe> DIR <folder> LIBS <libs...> [LABELS <labels...>] [SHARDS <n>])
#   LABELS  slow, bus, audio, x11 where they apply (x11 suites run alone); "concurrency" for a suite holding tests of
#           threads, which the ThreadSanitizer pass runs (see below). Every suite is also "unit".
#   SHARDS  splits a long suite into n ctest tests through gtest's own sharding, so they run
#           in parallel (default 1).
#
# Concurrency tests are the test cases whose suite or case name contains "Concurrent" (e.g.
# TEST(ChannelConcurrent, ...)); the tsan preset runs only those (GTEST_FILTER), and builds only
# the suites labelled "concurrency" (target kavel-concurrency-tests).
#
# Every suite, with the programs and helpers it runs (kavel-cli, Kavel, fakes, probes), is also
# part of target kavel-unit-tests: the sanitizer pass builds only that, not the other programs.
#
# -DKAVEL_DISCOVER_TESTS=ON registers every test case one by one instead (ctest -R on a single
# case; much slower as a whole run).
option(KAVEL_DISCOVER_TESTS "Register every test case with ctest one by one (one process per test)" OFF)

if(NOT TARGET kavel-concurrency-tests)
  add_custom_target(kavel-concurrency-tests)
endif()
if(NOT TARGET kavel-unit-tests)
  add_custom_target(kavel-unit-tests)
endif()

function(kavel_add_test_suite)
  cmake_parse_arguments(ARG "" "NAME;DIR;SHARDS" "LIBS;LABELS" ${ARGN})
  kavel_glob_sources(sources ${ARG_DIR})
  add_executable(${ARG_NAME} ${sources})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} TestSupport GTest::gmock GTest::gtest GTest::gtest_main)
  kavel_target_warnings(${ARG_NAME})
  # The test programs' own code (assertions, fixtures, tables of cases) compiles at -O1 in the
  # optimised tree, about a fifth less compile time than -O2; the code under test, in the
  # libraries, keeps -O2.
  target_compile_options(${ARG_NAME} PRIVATE $<$<CONFIG:Release>:-O1>)
  set(labels unit ${ARG_LABELS})
  add_dependencies(kavel-unit-tests ${ARG_NAME})
  if("concurrency" IN_LIST labels)
    add_dependencies(kavel-concurrency-tests ${ARG_NAME})
  endif()

  if(KAVEL_DISCOVER_TESTS)
    gtest_discover_tests(${ARG_NAME}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES LABELS "${labels}" TIMEOUT 300
      DISCOVERY_TIMEOUT 60)
    return()
  endif()

  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  set(results ${CMAKE_BINARY_DIR}/test-results)
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(shard RANGE ${last})
    if(ARG_SHARDS EQUAL 1)
      set(test ${ARG_NAME})
      set(environment "")
    else()
      set(test ${ARG_NAME}.shard${shard})
      set(environment "GTEST_SHARD_INDEX=${shard};GTEST_TOTAL_SHARDS=${ARG_SHARDS}")
    endif()
    add_test(NAME ${test}
      COMMAND ${ARG_NAME} --gtest_brief=1 --gtest_output=xml:${results}/${test}.xml
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${test} PROPERTIES LABELS "${labels}" TIMEOUT 600 ENVIRONMENT "${environment}")
    # Suites on the test X server share its focus and clipboard, and their key and focus races
    # are tuned for a machine that is not saturated: they run alone, after the parallel ones.
    # (Beside other suites on 6 cores, a key press chosen in the shortcut recorder was once lost.)
    if("x11" IN_LIST labels)
      set_tests_properties(${test} PROPERTIES RUN_SERIAL TRUE)
    endif()
  endforeach()
endfunction()
