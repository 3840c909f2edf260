# Fails unless the bundle's dynamic symbol table defines REALPluginMain and
# no other symbol.
execute_process(COMMAND nm -D --defined-only ${BUNDLE}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${BUNDLE}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(names)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND names ${name})
endforeach()
if(NOT names STREQUAL "REALPluginMain")
  message(FATAL_ERROR "exported symbols: ${names}; expected only REALPluginMain")
endif()
message(STATUS "exports: ${names}")
