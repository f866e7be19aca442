# Installs the build into a scratch prefix, then builds the consumer program out of tree
# against the installed files only, once through the CMake package (find_package) and once
# through pkg-config, and runs each: it must pass its checks with the libraries loaded from
# the installation. Every installed header must compile in one program, warnings as errors.
# Usage: cmake -DBUILD_DIR=<build> -DPREFIX=<scratch> -DLIBDIR=<lib> -DSOURCE_DIR=<this folder>
#              -DDATA_DIR=<tests/dururive/data> -DCXX=<compiler> [-DFLAGS=<extra flags>]
#              -P check_consumer.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../shipped/install_scratch.cmake)
set(work ${PREFIX}/consumer)
file(MAKE_DIRECTORY ${work})
separate_arguments(flags UNIX_COMMAND "${FLAGS}")

set(arguments
  ${DATA_DIR}/sm2sig/signer.der ${DATA_DIR}/sm2sig/signer.d.bin
  ${DATA_DIR}/envelope/sm2_enc.pem ${DATA_DIR}/envelope/sm2_enc_container.b64 123456)

# run_consumer(<program> <how>): runs it and checks its output.
function(run_consumer program how)
  file(MAKE_DIRECTORY ${work}/${how}-run)
  execute_process(COMMAND ${program} ${arguments} ${work}/${how}-run
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the consumer built through ${how} failed (${status}):\n${output}")
  endif()
  foreach(library cryptoext dururive sipcore)
    set(loaded "")
    if(output MATCHES "loaded ${library} from ([^\n]*)\n")
      file(REAL_PATH "${CMAKE_MATCH_1}" loaded)
    endif()
    file(REAL_PATH ${PREFIX}/${LIBDIR}/libvesk_${library}.so.1 installed)
    if(NOT loaded STREQUAL installed)
      message(FATAL_ERROR "the consumer built through ${how} did not load the installed "
                          "libvesk_${library}.so.1:\n${output}")
    endif()
  endforeach()
  string(REGEX MATCH "consumer: [^\n]*" summary "${output}")
  message(STATUS "through ${how}: ${summary}")
endfunction()

# Through the CMake package. The package, not the build tree, must provide everything.
set(cmake_build ${work}/cmake-build)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${cmake_build}
                        -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_CXX_COMPILER=${CXX}
                        "-DCMAKE_CXX_FLAGS=${FLAGS}" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring the consumer with find_package failed:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${cmake_build}
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building the consumer with find_package failed:\n${out}")
endif()
run_consumer(${cmake_build}/consumer CMake)

# Through pkg-config, with a plain compiler command line.
find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs vesk-sipcore
  OUTPUT_VARIABLE pc ERROR_VARIABLE pc_error RESULT_VARIABLE status
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pkg-config vesk-sipcore failed:\n${pc_error}")
endif()
execute_process(COMMAND ${PKG_CONFIG} --variable=libdir vesk-sipcore
  OUTPUT_VARIABLE libdir OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${PKG_CONFIG} --cflags vesk-sipcore
  OUTPUT_VARIABLE pc_cflags OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(pc UNIX_COMMAND "${pc}")
separate_arguments(pc_cflags UNIX_COMMAND "${pc_cflags}")
execute_process(COMMAND ${CXX} -std=c++17 -Wall -Wextra -Werror ${flags}
                        ${SOURCE_DIR}/consumer.cpp -o ${work}/consumer-pkg-config ${pc}
                        -Wl,-rpath,${libdir} -ldl
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building the consumer with pkg-config (${pc}) failed:\n${out}")
endif()
run_consumer(${work}/consumer-pkg-config pkg-config)

# Every installed header, with the same flags.
file(GLOB headers RELATIVE ${PREFIX}/include/nomerisctl ${PREFIX}/include/nomerisctl/*/*.h)
set(all_headers "")
foreach(header IN LISTS headers)
  string(REGEX REPLACE "^[^/]*/" "" name "${header}")
  string(APPEND all_headers "#include \"${name}\"\n")
endforeach()
file(WRITE ${work}/all_headers.cpp "${all_headers}int main() { return 0; }\n")
execute_process(COMMAND ${CXX} -std=c++17 -Wall -Wextra -Werror -fsyntax-only ${flags}
                        ${work}/all_headers.cpp ${pc_cflags}
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the installed headers do not compile together:\n${out}")
endif()
list(LENGTH headers count)
message(STATUS "the ${count} installed headers compile together")
