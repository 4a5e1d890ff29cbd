# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# Reading the program's resources on Linux. `resource_reader` (the .res
# parser alone, no embedded data) is in CMakeLists.txt; `platform_resources`
# adds LoadStringA, LoadIconA, LoadCursorA and FindResourceW with its
# companions over the embedded resources.
add_library(platform_resources STATIC ${CMAKE_CURRENT_SOURCE_DIR}/linux/resource_loader.cpp)
target_link_libraries(platform_resources PUBLIC resource_reader program_resources platform_text)
