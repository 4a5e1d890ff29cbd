# Reading the program's resources on Linux. `resource_reader` is the .res
# parser alone (no embedded data; the fuzzers link it); `platform_resources`
# adds LoadStringA, LoadIconA and LoadCursorA over the embedded resources.
add_library(resource_reader STATIC ${CMAKE_CURRENT_SOURCE_DIR}/linux/resource_data.cpp)
target_include_directories(resource_reader PUBLIC ${PROJECT_SOURCE_DIR})

add_library(platform_resources STATIC ${CMAKE_CURRENT_SOURCE_DIR}/linux/resource_loader.cpp)
target_link_libraries(platform_resources PUBLIC resource_reader program_resources platform_text)
