# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# Tests of the Qt user-interface layer, headless (the test sets the offscreen
# platform itself). Each test case runs as its own process.
if(TAVREK_QT)
  find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
  add_executable(qt_ui_tests
    ${CMAKE_CURRENT_SOURCE_DIR}/qt_main_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/qt_dialog_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/qt_windows_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/qt_message_box_test.cpp)
  target_link_libraries(qt_ui_tests PRIVATE platform_ui Qt6::Widgets Qt6::Test GTest::gtest)
  gtest_discover_tests(qt_ui_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120)
endif()
