# Compiles packaging/tavrek.wxs into the Windows installer with msitools'
# wixl, as a 32-bit package (-a x86). Run as a script:
#
#   cmake -DSETTINGS=build/win32/packaging/msi-settings.cmake \
#         -DOUTPUT=build/package/tavrek-1.0.0-win32.msi -P cmake/msi.cmake
#
# SETTINGS is written by cmake/packaging.cmake into the win32 build tree: the
# version, the publisher, the home page, the icon, the WiX source and the
# folder of staged files (tavrek.exe and README.txt as the zip holds them).
# VERSION and STAGE given on the command line take the place of the
# settings' own (the package suite builds an older version this way).
#
# wixl reports what it cannot do (an attribute or element it does not
# implement, a file it cannot find) on stderr and often goes on to write a
# package without it; so any output on stderr fails here, as a non-zero exit
# does, and no package is left behind.
cmake_minimum_required(VERSION 3.25)

foreach(var SETTINGS OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "msi.cmake: -D${var}=... is required")
  endif()
endforeach()
include(${SETTINGS})
if(NOT DEFINED VERSION)
  set(VERSION ${MSI_VERSION})
endif()
if(NOT DEFINED STAGE)
  set(STAGE ${MSI_STAGE})
endif()
foreach(file ${STAGE}/tavrek.exe ${STAGE}/README.txt ${MSI_ICON} ${MSI_WXS})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "msi.cmake: ${file} is missing")
  endif()
endforeach()

# wixl looks a source file up relative to its working folder and takes no
# absolute path; from the root folder every path is relative.
get_filename_component(STAGE ${STAGE} ABSOLUTE)
file(RELATIVE_PATH stage_from_root / ${STAGE})
file(RELATIVE_PATH icon_from_root / ${MSI_ICON})

find_program(WIXL wixl REQUIRED)
get_filename_component(OUTPUT ${OUTPUT} ABSOLUTE)
file(REMOVE ${OUTPUT})
execute_process(
  COMMAND ${WIXL} -a x86 -o ${OUTPUT}
          -D Version=${VERSION}
          -D Manufacturer=${MSI_MANUFACTURER}
          -D Homepage=${MSI_HOMEPAGE}
          -D Summary=${MSI_SUMMARY}
          -D Stage=${stage_from_root}
          -D Icon=${icon_from_root}
          ${MSI_WXS}
  WORKING_DIRECTORY /
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "wixl failed (exit code ${rc}) on ${MSI_WXS}:\n${err}${out}")
endif()
if(NOT EXISTS ${OUTPUT})
  message(FATAL_ERROR "wixl wrote no ${OUTPUT}")
endif()
