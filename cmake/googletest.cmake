# GoogleTest: the system package natively; compiled from Debian's sources for
# the cross build, where no prebuilt library for the target exists.
if(CMAKE_CROSSCOMPILING)
  set(QUIBREL_GTEST_SOURCES /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${QUIBREL_GTEST_SOURCES} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
  include(${CMAKE_CURRENT_LIST_DIR}/wine-prefix.cmake)
else()
  find_package(GTest REQUIRED)
endif()

# quibrel_add_test(name sources... LIBS libs...): one test executable, run by
# ctest (through the emulator when cross-compiling).
function(quibrel_add_test name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  # The Windows test bundle ships every unit test program (tests/bundle).
  set_property(GLOBAL APPEND PROPERTY QUIBREL_UNIT_TESTS ${name})
  # A case never skips: one that cannot run in a build is not compiled into it, and says where
  # that build's case is. Each program ends within a second natively and within seconds under
  # Wine; the limit only turns a hang into a failure, with room for Wine's start on a busy
  # machine.
  set_tests_properties(${name} PROPERTIES FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
    TIMEOUT 180)
  if(CMAKE_CROSSCOMPILING)
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "${QUIBREL_WINE_ENVIRONMENT}" FIXTURES_REQUIRED wine_prefix)
  endif()
endfunction()
