# Fails unless the dynamic symbol table of LIBRARY defines only names that
# match the regular expression ALLOWED, and among them every name of NEEDED
# (a list, ";"-separated).
cmake_policy(SET CMP0057 NEW)  # IN_LIST
execute_process(COMMAND nm -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(names)
set(others)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND names ${name})
  if(NOT name MATCHES "${ALLOWED}")
    list(APPEND others ${name})
  endif()
endforeach()
if(others)
  message(FATAL_ERROR "exported beyond ${ALLOWED}: ${others}")
endif()
foreach(needed IN LISTS NEEDED)
  if(NOT needed IN_LIST names)
    message(FATAL_ERROR "${needed} is not exported")
  endif()
endforeach()
message(STATUS "exports: ${names}")
