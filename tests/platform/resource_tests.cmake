# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# Tests of the resources, of the resource reader and of the controls' labels
# derived from a dialog template.
add_executable(resource_tests ${CMAKE_CURRENT_SOURCE_DIR}/resource_program_test.cpp
                              ${CMAKE_CURRENT_SOURCE_DIR}/resource_parser_test.cpp
                              ${CMAKE_CURRENT_SOURCE_DIR}/dialog_labels_test.cpp)
target_link_libraries(resource_tests PRIVATE platform_resources GTest::gtest_main)
# The generated version header (build tree), which the version test reads.
target_include_directories(resource_tests PRIVATE ${PROJECT_BINARY_DIR}/resources)
gtest_discover_tests(resource_tests TEST_PREFIX "resource." DISCOVERY_TIMEOUT 60)

# The committed pictures are exactly what tools/draw_resources.cpp draws.
add_test(NAME ResourcePictures.CommittedFilesMatchTheGenerator
         COMMAND ${CMAKE_COMMAND} -DGENERATOR=$<TARGET_FILE:draw_resources>
                 -DSOURCE=${PROJECT_SOURCE_DIR}/resources -DOUT=${CMAKE_CURRENT_BINARY_DIR}/drawn
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/resource_pictures_check.cmake)
