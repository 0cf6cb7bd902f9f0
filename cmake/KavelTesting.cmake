# One test executable per folder. Tests are discovered one by one so ctest can label and filter them.
# Usage: kavel_add_test_suite(NAME <exe> DIR <folder> LIBS <libs...> [LABELS <labels...>])
function(kavel_add_test_suite)
  cmake_parse_arguments(ARG "" "NAME;DIR" "LIBS;LABELS" ${ARGN})
  kavel_glob_sources(sources ${ARG_DIR})
  add_executable(${ARG_NAME} ${sources})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} TestSupport GTest::gmock GTest::gtest GTest::gtest_main)
  kavel_target_warnings(${ARG_NAME})
  set(labels unit ${ARG_LABELS})
  gtest_discover_tests(${ARG_NAME}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS "${labels}" TIMEOUT 300
    DISCOVERY_TIMEOUT 60)
endfunction()
