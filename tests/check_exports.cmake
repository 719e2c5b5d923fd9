# Fails unless the library's dynamic symbol table defines exactly the
# interface: the six exports, the host services and the DIB renderer.
execute_process(COMMAND nm -D --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(expected WEP READGIFFILE READPCXFILE READBITMAPFILE GETDOCTEMPLATEHEAD GETMODULEPTR
    grafio_export_by_ordinal grafio_block_lock grafio_block_unlock grafio_block_free grafio_block_size
    grafio_dib_describe grafio_dib_describe_at grafio_dib_to_rgba grafio_dib_to_rgba_at grafio_block_to_rgba)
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
