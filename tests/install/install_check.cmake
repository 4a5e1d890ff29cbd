# Installs the build into a scratch prefix and checks what a Linux desktop
# needs: the program, a desktop entry that validates and names the program and
# its icon, and the icon as a 32 x 32 PNG where the icon theme looks for it.
#   cmake -DBUILD=<build dir> -DPREFIX=<scratch dir> [-DVALIDATE=<desktop-file-validate>] -P install_check.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}")
endif()

set(program ${PREFIX}/bin/tavrek)
set(entry ${PREFIX}/share/applications/tavrek.desktop)
set(icon ${PREFIX}/share/icons/hicolor/32x32/apps/tavrek.png)
foreach(f ${program} ${entry} ${icon})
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

# PNG signature, then the IHDR chunk: width and height as big-endian 32 bits.
file(READ ${icon} head LIMIT 24 HEX)
string(SUBSTRING "${head}" 0 16 signature)
string(SUBSTRING "${head}" 24 8 chunk)
string(SUBSTRING "${head}" 32 16 size)
if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT chunk STREQUAL "49484452")
  message(FATAL_ERROR "${icon} is not a PNG file (${head})")
endif()
if(NOT size STREQUAL "0000002000000020")
  message(FATAL_ERROR "${icon} is not 32 x 32 (IHDR size ${size})")
endif()
message(STATUS "installed: ${program}, ${entry}, ${icon}")
