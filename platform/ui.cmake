# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# The Windows user-interface operations over Qt 6 Widgets, and the Linux
# program's entry point.
if(TAVREK_QT)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)

  add_library(platform_ui STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/linux/dialog.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/linux/windows.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/linux/message_box.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/linux/accessibility.cpp)
  target_include_directories(platform_ui PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(platform_ui PUBLIC Qt6::Widgets platform_resources resource_reader
                                           program_resources platform_text)

  # An object library: the program that links it gets main() itself, and so
  # has a source of its own.
  add_library(platform_entry OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/linux/entry.cpp)
  target_link_libraries(platform_entry PUBLIC Qt6::Widgets)
endif()
