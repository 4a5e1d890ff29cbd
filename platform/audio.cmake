# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# The wave output over our PulseAudio client or SDL2, the multimedia timer and
# Sleep on Linux.
if(TAVREK_SDL)
  find_package(SDL2 REQUIRED)
  find_package(Threads REQUIRED)
  find_package(PkgConfig REQUIRED)
  # libpulse: our own client of the PulseAudio server (pulse_stream.cpp).
  pkg_check_modules(LIBPULSE REQUIRED IMPORTED_TARGET libpulse)
  add_library(platform_audio STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/linux/wave_out.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/linux/audio_driver_request.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/linux/audio_stream.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/linux/pulse_stream.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/linux/sdl_stream.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/linux/mm_timer.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/linux/kernel.cpp)
  target_include_directories(platform_audio PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(platform_audio PUBLIC platform_text SDL2::SDL2 PkgConfig::LIBPULSE
                                               Threads::Threads)
endif()
