# Mac metadata reader: a static, position-independent library that
# libplatform links into itself and the tests link directly.
add_library(platform_metadata STATIC ${CMAKE_CURRENT_LIST_DIR}/MacMetadata.cpp)
target_include_directories(platform_metadata PUBLIC ${PROJECT_SOURCE_DIR})
