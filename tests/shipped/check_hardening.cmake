# Checks that a shipped library or program is hardened: every symbol bound at load time
# (BIND_NOW in its dynamic section), its relocation table read-only after that (a GNU_RELRO
# segment), and compiled with the stack protector (it calls __stack_chk_fail).
# Usage: cmake -DREADELF=<readelf> -DFILE=<library or program> -P check_hardening.cmake
execute_process(COMMAND ${READELF} -d -l --dyn-syms -W ${FILE}
  OUTPUT_VARIABLE elf RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${READELF} failed on ${FILE}")
endif()
set(missing "")
if(NOT elf MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW" AND NOT elf MATCHES "\\(FLAGS_1\\)[^\n]*NOW")
  list(APPEND missing "BIND_NOW (link with -Wl,-z,now)")
endif()
if(NOT elf MATCHES "GNU_RELRO")
  list(APPEND missing "GNU_RELRO (link with -Wl,-z,relro)")
endif()
if(NOT elf MATCHES "UND __stack_chk_fail")
  list(APPEND missing "a reference to __stack_chk_fail (compile with -fstack-protector-strong)")
endif()
if(missing)
  list(JOIN missing "; " missing)
  message(FATAL_ERROR "${FILE} lacks ${missing}")
endif()
message(STATUS "${FILE}: BIND_NOW, GNU_RELRO and the stack protector present")
