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

# tevra_plugin(TYPE NAME src...): a shared object loaded at run time from
# <plug-in directory>/<TYPE>/lib<NAME>.so, TYPE being "network", "auth" or
# "api". Plug-ins do not link the client library: their undefined symbols
# resolve against the process that loads them (the library, or a test or
# server linked with its objects), so they may call only exported functions.
function(tevra_plugin type name)
  set(target tevra_plugin_${type}_${name})
  add_library(${target} MODULE ${ARGN})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/lib)
  target_link_libraries(${target} PRIVATE OpenSSL::Crypto)
  target_compile_definitions(${target} PRIVATE OPENSSL_API_COMPAT=0x10100000L)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${TEVRA_PLUGIN_OUTPUT_DIRECTORY}/${type}
    OUTPUT_NAME ${name} PREFIX "lib" SUFFIX ".so")
  install(TARGETS ${target} LIBRARY DESTINATION lib/tevra/plugins/${type})
endfunction()
