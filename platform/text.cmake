# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

add_library(platform_text STATIC ${CMAKE_CURRENT_SOURCE_DIR}/linux/text.cpp)
target_include_directories(platform_text PUBLIC ${PROJECT_SOURCE_DIR})
