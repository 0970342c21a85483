# Helpers shared by the subdirectories.

# tevra_unit_test(NAME src...): one GoogleTest executable per module, linked
# against the library's objects so that internals are reachable.
function(tevra_unit_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE tevra_internal GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 600)
endfunction()

# tevra_integration_test(NAME src...): tests that start the reference server.
function(tevra_integration_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE tevra_internal tevra_test_support GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS integration TIMEOUT 1200
    ENVIRONMENT "TEVRA_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# tevra_plugin(NAME src...): a shared object loaded at run time. Plug-ins do
# not link the client library: their undefined symbols resolve against the
# process that loads them (the library, or a test linked with its objects).
function(tevra_plugin name)
  add_library(${name} MODULE ${ARGN})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/lib)
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${TEVRA_PLUGIN_OUTPUT_DIRECTORY}
    PREFIX "lib" SUFFIX ".so")
endfunction()
