# The installable libraries, for programs outside this build:
#   libvesk_cryptoext.so.1  the national algorithms and their attachment to libcrypto (cryptoext/)
#   libvesk_dururive.so.1   the crypto toolkit (libs/dururive/) with the logging facade
#   libvesk_sipcore.so.1    the input core's flat interface (sipcore/)
# Each is linked from the objects of the static library that the plug-in, the host, the tests
# and the benchmarks link (nothing is compiled twice), and exports exactly the names of its list
# in cmake/exports/ through a linker version script: everything else, the libraries linked in
# included, stays local. A library takes from another only what that one exports (the input
# core calls the toolkit and the algorithms, the toolkit calls the algorithms), so a function
# that one library needs from another belongs on the other's list.
#
# Installed with them: the public headers under include/nomerisctl/<library>/, the CMake package
# NomerisCtl (find_package(NomerisCtl) gives NomerisCtl::cryptoext, NomerisCtl::dururive and
# NomerisCtl::sipcore) and the pkg-config files vesk-cryptoext, vesk-dururive and vesk-sipcore.
include(CMakePackageConfigHelpers)

set(VESK_EXPORT_LISTS ${CMAKE_CURRENT_LIST_DIR}/exports)
set(VESK_PACKAGE_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/nomerisctl)
set(VESK_PACKAGE_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/NomerisCtl)

# vesk_export_map(<list file> <map file>): the version script of a list. A name with '::' or
# without is matched as a C++ function of that name (any parameters) or variable; a name
# without '::' also as a C symbol; a line holding '*' is a pattern over demangled names.
function(vesk_export_map list_file map_file)
  file(STRINGS ${list_file} lines)
  set(c_names "")
  set(cxx_names "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    if(line MATCHES "[*]")
      string(APPEND cxx_names "      ${line};\n")
    else()
      # The character after the name must not continue it: F( matches, FF( does not.
      string(APPEND cxx_names "      ${line};\n      ${line}[!_a-zA-Z0-9]*;\n")
      if(NOT line MATCHES "::")
        string(APPEND c_names "    ${line};\n")
      endif()
    endif()
  endforeach()
  file(CONFIGURE OUTPUT ${map_file} @ONLY CONTENT
    "{\n  global:\n${c_names}    extern \"C++\" {\n${cxx_names}    };\n  local:\n    *;\n};\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
endfunction()

# vesk_shared_library(<target> NAME <name> OBJECTS <static targets...> [SOURCES ...]
#                     [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] INCLUDES <source dirs...>)
# Installed as lib<target>.so.<major>, exported as NomerisCtl::<name>, its headers found in
# the source dirs while building and in include/nomerisctl/<name> once installed.
function(vesk_shared_library target)
  cmake_parse_arguments(ARG "" "NAME" "OBJECTS;SOURCES;PUBLIC_LIBS;PRIVATE_LIBS;INCLUDES" ${ARGN})
  set(objects "")
  foreach(library IN LISTS ARG_OBJECTS)
    list(APPEND objects $<TARGET_OBJECTS:${library}>)
  endforeach()
  add_library(${target} SHARED ${objects} ${ARG_SOURCES})
  vesk_project_code(${target})
  vesk_hardened(${target})
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  vesk_export_map(${VESK_EXPORT_LISTS}/${ARG_NAME}.list ${map})
  # Calls from the library to its own exported functions stay inside it (-Bsymbolic-functions).
  target_link_options(${target} PRIVATE -Wl,--version-script=${map} -Wl,-Bsymbolic-functions)
  # Every symbol resolved at link time (clang leaves the sanitizer runtime to the program).
  if(NOT (VESK_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  target_include_directories(${target} PUBLIC
    "$<BUILD_INTERFACE:${ARG_INCLUDES}>"
    $<INSTALL_INTERFACE:${VESK_PACKAGE_INCLUDEDIR}/${ARG_NAME}>)
  # The headers declare libcrypto types and name some of its 1.x-era calls.
  target_link_libraries(${target}
    PUBLIC ${ARG_PUBLIC_LIBS} OpenSSL::Crypto
    PRIVATE ${ARG_PRIVATE_LIBS} vesk_openssl)
  target_compile_definitions(${target} INTERFACE OPENSSL_SUPPRESS_DEPRECATED)
  # The libraries find each other beside themselves once installed.
  set_target_properties(${target} PROPERTIES
    EXPORT_NAME ${ARG_NAME}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib
    LINK_DEPENDS ${map}
    INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${target} EXPORT NomerisCtlTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()

# vesk_pkg_config(<name> <library> <description> <requires>): the pkg-config file vesk-<name>,
# relocatable: its prefix is found from where the file lies.
function(vesk_pkg_config name library description requires)
  file(RELATIVE_PATH to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" to_prefix "${to_prefix}")
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/pkgconfig/vesk-${name}.pc @ONLY CONTENT
"prefix=\${pcfiledir}/${to_prefix}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${VESK_PACKAGE_INCLUDEDIR}/${name}

Name: vesk-${name}
Description: ${description}
Version: ${PROJECT_VERSION}
Requires: ${requires}
Cflags: -I\${includedir} -DOPENSSL_SUPPRESS_DEPRECATED
Libs: -L\${libdir} -l${library}
")
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/vesk-${name}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

# ---- The three libraries ----

vesk_shared_library(vesk_cryptoext NAME cryptoext
  OBJECTS cryptoext
  INCLUDES ${PROJECT_SOURCE_DIR}/cryptoext)

# The logging facade goes into the toolkit's library with the backend beneath it, so the
# toolkit and the input core write through one facade and one open log.
set(vesk_logging_objects vesk_zlog)
set(vesk_logging_includes ${PROJECT_SOURCE_DIR}/PublicTools/ZLogMACProj)
get_target_property(vesk_zlog_backend_type zlog_backend TYPE)
if(vesk_zlog_backend_type STREQUAL "INTERFACE_LIBRARY")
  set(vesk_logging_libs zlog_backend)  # the system's zlog
else()
  list(APPEND vesk_logging_objects zlog_backend)
  list(APPEND vesk_logging_includes ${PROJECT_SOURCE_DIR}/PublicTools/zlog)
  set(vesk_logging_libs "")
endif()
vesk_shared_library(vesk_dururive NAME dururive
  OBJECTS dururive ${vesk_logging_objects}
  PUBLIC_LIBS vesk_cryptoext
  PRIVATE_LIBS ${vesk_logging_libs} Threads::Threads
  INCLUDES ${PROJECT_SOURCE_DIR}/libs/dururive ${vesk_logging_includes})

# The RSA public-key calls the input core shares with the toolkit are not exported by the
# toolkit's library: the input core's library compiles its own copy.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VESK_SHARED_PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
vesk_shared_library(vesk_sipcore NAME sipcore
  OBJECTS sipcore
  SOURCES ${PROJECT_SOURCE_DIR}/libs/dururive/RSAPublicKeyCalls.cpp
  PUBLIC_LIBS vesk_dururive vesk_cryptoext
  PRIVATE_LIBS PkgConfig::VESK_SHARED_PCRE2
  INCLUDES ${PROJECT_SOURCE_DIR}/sipcore)

# ---- Public headers ----

install(FILES
    cryptoext/ossl_ptr.h
    cryptoext/pfx_sm2.h
    cryptoext/revocation_query.h
    cryptoext/sm2.h
    cryptoext/sm2_asn1.h
    cryptoext/sm2_kep.h
    cryptoext/sm2_pkey_method.h
    cryptoext/sm3.h
    cryptoext/sm3_block.h
    cryptoext/sm4.h
    cryptoext/sm_content_types.h
    cryptoext/sm_objects.h
    cryptoext/sm_pkcs12.h
    cryptoext/sm_pkcs7.h
    cryptoext/x509_helpers.h
    cryptoext/zuc.h
  DESTINATION ${VESK_PACKAGE_INCLUDEDIR}/cryptoext)
set(vesk_dururive_headers
    libs/dururive/ASN1EngineEx.h
    libs/dururive/Base64Utility.h
    libs/dururive/CMSEnvelopeOperations.h
    libs/dururive/CertificateOperations.h
    libs/dururive/DURuriveInit.h
    libs/dururive/DataEncryption.h
    libs/dururive/DataSigning.h
    libs/dururive/Misc.h
    libs/dururive/PKCS7SignedDataOperations.h
    libs/dururive/RSADataEncryption.h
    libs/dururive/RSADataSigning.h
    libs/dururive/SMFileCertOperations.h
    libs/dururive/TraceStep.h
    libs/dururive/VeskResultCodes.h
    libs/dururive/th_lock.h
    PublicTools/ZLogMACProj/vesk_zlog.h)
if(NOT vesk_zlog_backend_type STREQUAL "INTERFACE_LIBRARY")
  list(APPEND vesk_dururive_headers PublicTools/zlog/zlog.h)  # the facade's category type
endif()
install(FILES ${vesk_dururive_headers} DESTINATION ${VESK_PACKAGE_INCLUDEDIR}/dururive)
install(FILES
    sipcore/PluginFileSignature.h
    sipcore/SIPInterface.h
    sipcore/SIPResultCode.h
  DESTINATION ${VESK_PACKAGE_INCLUDEDIR}/sipcore)

# ---- CMake package and pkg-config files ----

install(EXPORT NomerisCtlTargets NAMESPACE NomerisCtl:: DESTINATION ${VESK_PACKAGE_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/NomerisCtlConfig.cmake.in
  ${PROJECT_BINARY_DIR}/NomerisCtlConfig.cmake INSTALL_DESTINATION ${VESK_PACKAGE_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/NomerisCtlConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/NomerisCtlConfig.cmake
              ${PROJECT_BINARY_DIR}/NomerisCtlConfigVersion.cmake
  DESTINATION ${VESK_PACKAGE_CMAKEDIR})

vesk_pkg_config(cryptoext vesk_cryptoext
  "SM2, SM3, SM4 and ZUC attached to OpenSSL 3's libcrypto" "libcrypto >= 3.0")
vesk_pkg_config(dururive vesk_dururive
  "Crypto toolkit: DER trees, certificates, SM2 key containers, CMS envelopes, signatures"
  "vesk-cryptoext = ${PROJECT_VERSION}")
vesk_pkg_config(sipcore vesk_sipcore
  "Secure input core: password values held encrypted behind opaque handles"
  "vesk-dururive = ${PROJECT_VERSION}")
