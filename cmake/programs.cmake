# What the three programs share: zel-hook, zel-hook-doctor and
# zel-companion-check are each built by zel_program, and their unit tests by
# zel_unit_tests.

# zel_program(NAME MANUAL_PAGE SOURCE... [LIBRARIES LIBRARY...]): the program
# NAME from the sources, linked with the libraries (the core, zelcore, at
# least), at the top of the build directory, where the tests and the other
# programs find it beside zel-hook; fully static on Linux with
# ZEL_STATIC_PROGRAMS (macOS has no static system library); installed with
# its manual page (a path under docs/). Its own sources see the one version
# header, hook/version.h, through zelversion.
function(zel_program name page)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "LIBRARIES")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} zelversion)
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
  zel_test_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} zel_test_support GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()

# zel_test_executable(NAME SOURCE...): the test program NAME from the
# sources (relative to the current source folder). With ZEL_UNITY_TESTS they
# are compiled up to eight to a unit: most of a test file's compile time goes
# to GoogleTest's headers and the same templates instantiated again in each
# file, which a unit pays for once. Each unit includes its files by their
# paths in the project, so that it reads the same in every clone and ccache
# finds it again from another folder. The files of a unit share one scope: a
# test file's own helpers need names that no other test file uses.
#
# In an optimised build whose tests run natively the test programs' own code
# is compiled without optimisation: it drives the code under test, which
# keeps the build's flags in its libraries, and optimised it took twice as
# long to compile. A toolchain that sets ZEL_OPTIMISED_TESTS keeps the
# build's flags for them: under qemu the unoptimised tests ran half again as
# long (std::regex above all), and the macOS build checks what they import.
function(zel_test_executable name)
  if(NOT ZEL_UNITY_TESTS)
    add_executable(${name} ${ARGN})
    zel_test_unoptimised(${name})
    return()
  endif()
  set(units "")
  set(text "")
  set(count 0)
  list(LENGTH ARGN total)
  foreach(source IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE path)
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
    string(APPEND text "#include \"${path}\"\n")
    math(EXPR count "${count} + 1")
    math(EXPR remainder "${count} % 8")
    if(remainder EQUAL 0 OR count EQUAL total)
      list(LENGTH units index)
      set(unit ${CMAKE_CURRENT_BINARY_DIR}/${name}-units/unit-${index}.cpp)
      # Rewritten only when its text changes, so that a new configure run
      # recompiles nothing.
      file(CONFIGURE OUTPUT ${unit} CONTENT "${text}" @ONLY)
      list(APPEND units ${unit})
      set(text "")
    endif()
  endforeach()
  add_executable(${name} ${units})
  # The units find their files from the project's top folder; the compiler
  # lists them as a unit's dependencies, so a change to one rebuilds its unit.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  zel_test_unoptimised(${name})
endfunction()

# zel_test_unoptimised(NAME): compiles the test program NAME's own sources
# at -O0 in a Release build, unless the build's toolchain sets
# ZEL_OPTIMISED_TESTS (the option comes after the build type's).
function(zel_test_unoptimised name)
  if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT ZEL_OPTIMISED_TESTS)
    target_compile_options(${name} PRIVATE -O0)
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
