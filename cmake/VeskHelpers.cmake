# Shared build helpers for the project's own targets.

# vesk_project_code(<target>): the warning policy of project code. Warnings are errors when
# VESK_WERROR is ON (as in CI); a user's build with another compiler or build type only warns.
function(vesk_project_code target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:C,CXX>:-Wall -Wextra $<$<BOOL:${VESK_WERROR}>:-Werror>>)
endfunction()

# vesk_hardened(<target>): the hardening of what the project ships (its libraries and
# programs): stack protector, fortified libc calls in optimised builds, and a read-only
# relocation table with every symbol bound at load time (RELRO, BIND_NOW). The sanitizer
# builds leave out _FORTIFY_SOURCE: the sanitizers check those calls themselves, and the
# fortified variants would hide them from their interceptors.
function(vesk_hardened target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:C,CXX>:-fstack-protector-strong>)
  if(NOT (VESK_SANITIZE OR VESK_FUZZ))
    # -U first: a compiler that defines _FORTIFY_SOURCE itself would otherwise see it twice.
    target_compile_options(${target} PRIVATE
      $<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<CONFIG:Release,RelWithDebInfo,MinSizeRel>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY" OR type STREQUAL "EXECUTABLE")
    target_link_options(${target} PRIVATE -Wl,-z,relro,-z,now)
  endif()
endfunction()

# vesk_library(<name> <STATIC|SHARED|OBJECT> SOURCES ... [LIBS ...] [INCLUDES ...])
# A project library: the warning policy and hardening of project code, its folder on the
# include path of its users.
function(vesk_library name kind)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_library(${name} ${kind} ${ARG_SOURCES})
  vesk_project_code(${name})
  vesk_hardened(${name})
  if(ARG_INCLUDES)
    target_include_directories(${name} PUBLIC ${ARG_INCLUDES})
  else()
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  target_link_libraries(${name} PUBLIC vesk_openssl ${ARG_LIBS})
endfunction()

# vesk_test(<name> SOURCES ... [LIBS ...] [ENV ...])
# A GoogleTest program; its cases are registered one by one with CTest. Its fixtures are read
# from the data/ folder beside its sources (VESK_TEST_DATA_DIR).
function(vesk_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV" ${ARGN})
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(${name} ${ARG_SOURCES})
  vesk_project_code(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main vesk_openssl)
  if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/data)
    target_compile_definitions(${name} PRIVATE VESK_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "${ARG_ENV}" TIMEOUT 300)
endfunction()

# vesk_test_per_implementation(<test-target> <env-variable> <gtest-filter> IMPLEMENTATIONS ...)
# Runs the cases of <test-target> that <gtest-filter> selects once more per implementation,
# forced through <env-variable> (an implementation the CPU lacks falls back to the best one it
# has). The tests are named <test-target>.<kind>.<implementation>, where <kind> is the variable
# in lower case without its VESK_ prefix (VESK_SM4_IMPL gives sm4_impl).
function(vesk_test_per_implementation target variable filter)
  cmake_parse_arguments(ARG "" "" "IMPLEMENTATIONS" ${ARGN})
  string(REGEX REPLACE "^VESK_" "" kind "${variable}")
  string(TOLOWER "${kind}" kind)
  foreach(impl IN LISTS ARG_IMPLEMENTATIONS)
    add_test(NAME ${target}.${kind}.${impl} COMMAND ${target} --gtest_filter=${filter})
    set_tests_properties(${target}.${kind}.${impl} PROPERTIES
      ENVIRONMENT ${variable}=${impl} TIMEOUT 300)
  endforeach()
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
