# zarn_library(NAME <target> TYPE STATIC|SHARED DIR <folder> [DEPS <targets>...])
# Builds a library from every .cpp file of one folder. A folder without sources
# yet becomes an interface library, so the tree configures while it grows.
function(zarn_library)
  cmake_parse_arguments(Z "" "NAME;TYPE;DIR" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${Z_DIR}/*.cpp)
  if(sources)
    add_library(${Z_NAME} ${Z_TYPE} ${sources})
    target_include_directories(${Z_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${Z_NAME} PUBLIC ${Z_DEPS})
    if(Z_TYPE STREQUAL "STATIC")
      set_target_properties(${Z_NAME} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    endif()
  else()
    add_library(${Z_NAME} INTERFACE)
    target_include_directories(${Z_NAME} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${Z_NAME} INTERFACE ${Z_DEPS})
  endif()
endfunction()

# zarn_test(NAME <exe> SOURCES <files>... LIBS <targets>...)
# One GoogleTest executable, registered with CTest test by test.
function(zarn_test)
  cmake_parse_arguments(Z "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${Z_NAME} ${Z_SOURCES})
  target_link_libraries(${Z_NAME} PRIVATE ${Z_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${Z_NAME} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ZARN_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZARN_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()
