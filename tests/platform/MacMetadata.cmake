# Tests of the Mac metadata parsers, the sidecar rule and the reader.
add_executable(MacMetadataTest ${CMAKE_CURRENT_LIST_DIR}/MacMetadataTest.cpp)
target_link_libraries(MacMetadataTest PRIVATE platform_metadata test_support GTest::gtest_main)
gtest_discover_tests(MacMetadataTest)
