# Fails unless the library's dynamic symbol table defines exactly the
# interface: the six exports, the host services and the extensions, as
# lib/exports.map lists them.
execute_process(COMMAND nm -D --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
# The names lib/exports.map makes global, which must include the six and
# the host services.
cmake_policy(SET CMP0057 NEW)  # IN_LIST
file(READ ${EXPORTS_MAP} map_text)
string(REPLACE ";" "\n" map_text "${map_text}")
string(REGEX MATCH "global:(.*)local:" global_part "${map_text}")
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" expected "${CMAKE_MATCH_1}")
foreach(required WEP READGIFFILE READPCXFILE READBITMAPFILE GETDOCTEMPLATEHEAD GETMODULEPTR
    grafio_export_by_ordinal grafio_block_lock grafio_block_unlock grafio_block_free grafio_block_size)
  if(NOT required IN_LIST expected)
    message(FATAL_ERROR "lib/exports.map does not export ${required}")
  endif()
endforeach()
set(found "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  list(APPEND found ${name})
endforeach()
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported: ${found}\nexpected: ${expected}")
endif()
