# Installs the build into a scratch prefix, checks that the plug-in library, the platform
# library and npbrowser are there, that nothing installed still points into the build tree,
# and that the installed npbrowser runs the demonstration with the installed plug-in (when the
# plug-in holds the demonstration server key; with a deployment's key it only starts).
# The installed npbrowser must find the installed plug-in by itself (it still names the build
# tree's plug-in, its default when run from the build tree).
# Usage: cmake -DBUILD_DIR=<build> -DPREFIX=<scratch> -DBINDIR=<bin> -DLIBDIR=<lib>
#              -DPLUGIN=<plug-in file name> -DPLATFORM=<platform soname> -DDEMO=<ON|OFF>
#              -P check_install.cmake
include(${CMAKE_CURRENT_LIST_DIR}/install_scratch.cmake)

set(npbrowser ${PREFIX}/${BINDIR}/npbrowser)
set(plugin ${PREFIX}/${LIBDIR}/${PLUGIN})
foreach(file ${npbrowser} ${plugin} ${PREFIX}/${LIBDIR}/${PLATFORM})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: ${file}\n${out}")
  endif()
endforeach()
file(GLOB_RECURSE installed LIST_DIRECTORIES false ${PREFIX}/*)
foreach(file ${installed})
  file(STRINGS ${file} build_paths REGEX "${BUILD_DIR}/")
  if(build_paths AND NOT file STREQUAL npbrowser)
    message(FATAL_ERROR "${file} refers to the build tree: ${build_paths}")
  endif()
endforeach()

execute_process(COMMAND ${npbrowser} --help
  OUTPUT_VARIABLE help ERROR_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT help MATCHES "usage: npbrowser")
  message(FATAL_ERROR "the installed npbrowser --help failed (${status}):\n${help}")
endif()

if(NOT DEMO)
  message(STATUS "installed into ${PREFIX}; npbrowser starts (the demonstration needs the "
                 "demonstration server key built in)")
  return()
endif()
set(work ${PREFIX}/demo)
file(MAKE_DIRECTORY ${work})
# LD_DEBUG=files shows which plug-in file the installed program loaded.
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_DEBUG=files
                        ${npbrowser} --out ${work} --demo Installed-1
  WORKING_DIRECTORY ${work}
  OUTPUT_VARIABLE demo ERROR_VARIABLE demo RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the installed npbrowser --demo failed (${status}):\n${demo}")
endif()
string(FIND "${demo}" "file=${PREFIX}/${BINDIR}/../${LIBDIR}/${PLUGIN} " loaded)
if(loaded EQUAL -1)
  message(FATAL_ERROR "the installed npbrowser did not load the installed plug-in:\n${demo}")
endif()
string(REGEX REPLACE "[^\n]*file=[^\n]*\n" "" demo "${demo}")
message(STATUS "installed into ${PREFIX}; the demonstration ran:\n${demo}")
