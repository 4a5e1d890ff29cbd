# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# Installs the build into a scratch prefix and checks what a Linux desktop
# needs: the program, a desktop entry that validates and names the program and
# its icon, and the icon as PNGs of 32, 48, 64 and 128 px where the icon theme
# looks for them, no other size, each the program's own icon enlarged by a
# whole factor pixel for pixel (ICON_CHECK, installed_icon_check.cpp).
#   cmake -DBUILD=<build dir> -DPREFIX=<scratch dir> -DICON_CHECK=<installed_icon_check>
#         [-DVALIDATE=<desktop-file-validate>] -P install_check.cmake
cmake_minimum_required(VERSION 3.25)  # current policies (CMP0007: list keeps empty lines)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}")
endif()

set(program ${PREFIX}/bin/tavrek)
set(entry ${PREFIX}/share/applications/tavrek.desktop)
set(icon_sizes 32 48 64 128)
set(icons)
foreach(size ${icon_sizes})
  list(APPEND icons ${PREFIX}/share/icons/hicolor/${size}x${size}/apps/tavrek.png)
endforeach()
foreach(f ${program} ${entry} ${icons})
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
if(NOT IS_DIRECTORY ${program})
  file(READ ${program} elf LIMIT 4 HEX)
  if(NOT elf STREQUAL "7f454c46")
    message(FATAL_ERROR "${program} is not an ELF program (starts with ${elf})")
  endif()
endif()

file(STRINGS ${entry} lines)
foreach(want "Type=Application" "Exec=tavrek" "Icon=tavrek")
  list(FIND lines "${want}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${entry} has no line '${want}'")
  endif()
endforeach()
if(VALIDATE)
  execute_process(COMMAND ${VALIDATE} ${entry} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
    message(FATAL_ERROR "desktop-file-validate ${entry}:\n${out}")
  endif()
endif()

# The icon theme's folders hold these sizes and nothing else.
file(GLOB_RECURSE installed_icons RELATIVE ${PREFIX}/share/icons ${PREFIX}/share/icons/*)
set(expected_icons)
foreach(size ${icon_sizes})
  list(APPEND expected_icons hicolor/${size}x${size}/apps/tavrek.png)
endforeach()
list(SORT installed_icons COMPARE NATURAL)
if(NOT installed_icons STREQUAL expected_icons)
  message(FATAL_ERROR "share/icons holds '${installed_icons}', expected '${expected_icons}'")
endif()

# PNG signature, then the IHDR chunk: width and height as big-endian 32 bits.
foreach(size ${icon_sizes})
  set(icon ${PREFIX}/share/icons/hicolor/${size}x${size}/apps/tavrek.png)
  file(READ ${icon} head LIMIT 24 HEX)
  string(SUBSTRING "${head}" 0 16 signature)
  string(SUBSTRING "${head}" 24 8 chunk)
  string(SUBSTRING "${head}" 32 16 ihdr_size)
  if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT chunk STREQUAL "49484452")
    message(FATAL_ERROR "${icon} is not a PNG file (${head})")
  endif()
  math(EXPR want "${size}" OUTPUT_FORMAT HEXADECIMAL)
  string(REPLACE "0x" "" want "${want}")
  string(LENGTH "${want}" digits)
  math(EXPR pad "8 - ${digits}")
  string(REPEAT "0" ${pad} zeros)
  if(NOT ihdr_size STREQUAL "${zeros}${want}${zeros}${want}")
    message(FATAL_ERROR "${icon} is not ${size} x ${size} (IHDR size ${ihdr_size})")
  endif()
endforeach()

# Pixel for pixel: each size is the program's icon at a whole factor.
if(NOT ICON_CHECK)
  message(FATAL_ERROR "no ICON_CHECK program given")
endif()
execute_process(COMMAND ${ICON_CHECK} ${PREFIX} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${ICON_CHECK} ${PREFIX} (${rc}):\n${out}")
endif()
message(STATUS "${out}")
list(JOIN icons ", " icon_text)
message(STATUS "installed: ${program}, ${entry}, ${icon_text}")
