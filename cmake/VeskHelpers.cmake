# Shared build helpers for the project's own targets.

# vesk_project_code(<target>): the warning policy of project code.
function(vesk_project_code target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:C,CXX>:-Wall -Wextra -Werror>)
endfunction()

# vesk_library(<name> <STATIC|SHARED|OBJECT> SOURCES ... [LIBS ...] [INCLUDES ...])
# A project library: warnings as errors, its folder on the include path of its users.
function(vesk_library name kind)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_library(${name} ${kind} ${ARG_SOURCES})
  vesk_project_code(${name})
  if(ARG_INCLUDES)
    target_include_directories(${name} PUBLIC ${ARG_INCLUDES})
  else()
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  target_link_libraries(${name} PUBLIC vesk_openssl ${ARG_LIBS})
endfunction()

# vesk_test(<name> SOURCES ... [LIBS ...] [ENV ...])
# A GoogleTest program; its cases are registered one by one with CTest.
function(vesk_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV" ${ARGN})
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(${name} ${ARG_SOURCES})
  vesk_project_code(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main vesk_openssl)
  target_compile_definitions(${name} PRIVATE VESK_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "${ARG_ENV}" TIMEOUT 300)
endfunction()

# vesk_fuzzer(<name> SOURCES ... LIBS ...): a libFuzzer target (VESK_FUZZ builds only).
# Its seed corpus lives in fuzz/corpus/<name>/.
function(vesk_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  vesk_project_code(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vesk_openssl)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
