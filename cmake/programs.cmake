# What the three programs share: zel-hook, zel-hook-doctor and
# zel-companion-check are each built by zel_program, and their unit tests by
# zel_unit_tests.

# zel_program(NAME MANUAL_PAGE SOURCE... [LIBRARIES LIBRARY...]): the program
# NAME from the sources, linked with the libraries (the core, zelcore, at
# least), at the top of the build directory, where the tests and the other
# programs find it beside zel-hook; fully static on Linux with
# ZEL_STATIC_PROGRAMS (macOS has no static system library); installed with
# its manual page (a path under docs/). Its code sees the one version header,
# hook/version.h, through the core.
function(zel_program name page)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "LIBRARIES")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  if(ZEL_STATIC_PROGRAMS AND NOT APPLE)
    target_link_options(${name} PRIVATE -static)
  endif()
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

# zel_unit_tests(NAME SOURCE... [LIBRARIES LIBRARY...]): the GoogleTest
# program NAME from the sources, with GoogleTest's main and the tests'
# support (tests/support/scratch.cpp and way_tree.cpp: scratch directories,
# file helpers, trees of ways to a spool), linked with the libraries, its
# tests found by CTest.
function(zel_unit_tests name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBRARIES")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  zel_unity_tests(${name})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} zel_test_support GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()

# zel_unity_tests(NAME): with ZEL_UNITY_TESTS, the test program NAME is
# compiled a few sources to a unit. Most of a test file's compile time goes
# to GoogleTest's headers and the same templates instantiated again in each
# file; a unit of several files pays for them once. The files of a unit share
# one scope, so a test file's own helpers need names no other test file uses.
function(zel_unity_tests name)
  if(ZEL_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
  endif()
endfunction()

# zel_test_support: the tests' support library, which zel_unit_tests links
# and the whole-program tests too; defined once, where the tests are enabled.
macro(zel_test_support)
  enable_testing()
  find_package(GTest REQUIRED)
  find_package(nlohmann_json 3 REQUIRED)
  include(GoogleTest)
  add_library(zel_test_support STATIC
    ${PROJECT_SOURCE_DIR}/tests/support/holder.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/scratch.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/way_tree.cpp)
  target_link_libraries(zel_test_support PUBLIC zelcore GTest::gtest)
endmacro()
