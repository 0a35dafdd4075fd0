# tolv_module(<name> [EXCLUDE <files>...] [DEPS <targets>...] [TEST_DEPS <targets>...])
# Builds src/<name> as the static library tolv_<name> from every *.cpp beside the
# CMakeLists.txt that calls it (tests excluded), and, when tests are on, one GoogleTest
# binary tolv_<name>_tests from its *_test.cpp files.
function(tolv_module name)
  cmake_parse_arguments(M "" "" "EXCLUDE;DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    list(REMOVE_ITEM srcs ${tests})
  endif()
  foreach(f ${M_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${f})
  endforeach()
  add_library(tolv_${name} STATIC ${srcs})
  target_include_directories(tolv_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tolv_${name} PUBLIC ${M_DEPS})
  if(TOLV_BUILD_TESTS AND tests)
    add_executable(tolv_${name}_tests ${tests})
    target_link_libraries(tolv_${name}_tests PRIVATE tolv_${name} tolv_testsupport ${M_TEST_DEPS}
                          GTest::gtest GTest::gmock GTest::gtest_main)
    # Suites that are only the body of a child process, which a test of the same binary starts
    # by name with --gtest_filter, skip when run alone: discovery leaves them out of the list.
    gtest_discover_tests(tolv_${name}_tests DISCOVERY_TIMEOUT 60
                         TEST_FILTER "-*Child.*:SecretServiceLive.*:SecretServiceLiveSeal.*"
                         PROPERTIES ENVIRONMENT "TOLV_BINARY_DIR=${PROJECT_BINARY_DIR}")
  endif()
endfunction()
