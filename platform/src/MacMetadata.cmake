# Mac metadata reader with the system-call table it reads through: a
# static, position-independent library that libplatform links into itself
# and the reader's own tests link directly.
add_library(platform_metadata STATIC
  ${CMAKE_CURRENT_LIST_DIR}/MacMetadata.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SystemCalls.cpp
)
target_include_directories(platform_metadata PUBLIC ${PROJECT_SOURCE_DIR})
