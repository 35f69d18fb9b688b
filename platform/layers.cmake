# How a platform folder names the layers it uses. A layer is a folder of platform/ whose
# CMakeLists.txt defines its targets and, when the tests are built, adds its tests with
# quorvel_add_layer_tests. A layer names the layers it builds on itself, so each is added once,
# whoever asks first.

# Adds platform/<name> (once).
function(quorvel_add_layer name)
  get_property(added GLOBAL PROPERTY QUORVEL_LAYERS)
  if(name IN_LIST added)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY QUORVEL_LAYERS ${name})
  add_subdirectory(${PROJECT_SOURCE_DIR}/platform/${name} ${PROJECT_BINARY_DIR}/platform/${name})
endfunction()

# From a layer's CMakeLists.txt: adds tests/platform/<name>, the layer's own test binary, when the
# tests are built.
macro(quorvel_add_layer_tests name)
  if(QUORVEL_BUILD_TESTS AND EXISTS ${PROJECT_SOURCE_DIR}/tests/platform/${name}/CMakeLists.txt)
    add_subdirectory(${PROJECT_SOURCE_DIR}/tests/platform/${name}
      ${PROJECT_BINARY_DIR}/tests/platform/${name})
  endif()
endmacro()

# One test binary of a layer, its tests discovered for CTest.
function(quorvel_layer_test_binary target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES")
  include(GoogleTest)
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} quorvel_test_support GTest::gmock_main
    quorvel_warnings)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
