# Fails unless libplatform's dynamic symbol table defines only its C
# interface: the Mac names (CF, FS, LS, UC) and the test controls
# (Platform), and among them the calls the plugin and the host rely on.
cmake_policy(SET CMP0057 NEW)  # IN_LIST
execute_process(COMMAND nm -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(others)
set(names)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND names ${name})
  if(NOT name MATCHES "^(CF|FS|LS|UC|Platform)[A-Za-z]+$")
    list(APPEND others ${name})
  endif()
endforeach()
if(others)
  message(FATAL_ERROR "exported beside the C interface: ${others}")
endif()
foreach(needed FSOpenIterator FSGetCatalogInfoBulk FSCloseIterator FSGetCatalogInfo FSPathMakeRef
        FSRefMakePath FSpMakeFSRef LSCopyItemInfoForRef CFTimeZoneCopySystem)
  if(NOT needed IN_LIST names)
    message(FATAL_ERROR "${needed} is not exported")
  endif()
endforeach()
message(STATUS "exports: ${names}")
