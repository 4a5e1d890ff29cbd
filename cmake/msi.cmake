# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# Compiles packaging/tavrek.wxs into the Windows installer with msitools'
# wixl, as a 32-bit package (-a x86). Run as a script:
#
#   cmake -DSETTINGS=build/win32/packaging/msi-settings.cmake \
#         -DOUTPUT=build/package/tavrek-1.0.0-win32.msi -P cmake/msi.cmake
#
# SETTINGS is written by cmake/packaging.cmake into the win32 build tree: the
# version, the publisher, the home page, the WiX source, the source tree and
# the folder of staged files (tavrek.exe, README.txt, LICENSE.txt and
# THIRD-PARTY-NOTICES.txt as the zip holds them).
# VERSION, STAGE and BUILD_ID given on the command line take the place of
# the settings' own (the package suite builds an older version and another
# build of this version this way).
#
# The same commit gives the same package, byte for byte, wherever and
# whenever it is built:
#  - the ProductCode is a name-based UUID (SHA-1, RFC 4122 version 5 in the
#    UpgradeCode's namespace) of the version and BUILD_ID, the commit id
#    (`git rev-parse HEAD` of the source tree unless given): the same
#    commit gives the same product, any other build a new one, so that an
#    upgrade still finds an older product to remove;
#  - the package code (the summary's revision number, which wixl always
#    makes at random) is one of the version, BUILD_ID, the SHA-256 of
#    every staged file and of the WiX source, and the settings' texts
#    (publisher, home page, summary; not their paths), set afterwards
#    with msibuild: a package with other bytes inside has another code, as
#    Windows Installer requires;
#  - the summary's creation and save times are SOURCE_DATE_EPOCH (from the
#    environment, else the commit's time): wixl 0.101 reads the clock and
#    ignores the variable, so it runs under libfaketime with the clock
#    stopped at that time;
#  - the cabinet's file times are the staged files' modification times,
#    which are set to SOURCE_DATE_EPOCH here, and are written as local time,
#    so wixl runs with TZ=UTC0.
#
# wixl reports what it cannot do (an attribute or element it does not
# implement, a file it cannot find) on stderr and often goes on to write a
# package without it; so any output on stderr fails here, as a non-zero exit
# does, and no package is left behind.
#
# wixl leaves the File table's Version and Language empty even for a program
# with a version resource, and has no attribute to set them (it warns about
# File/@DefaultVersion and drops it). Without a version Windows Installer
# treats tavrek.exe as an unversioned file: a repair would not replace a
# modified program, and an upgrade would compare dates and hashes instead of
# versions. So the version and language are read from the staged
# tavrek.exe's own VERSIONINFO (the numbers the .rc was built with, not a
# second copy of them) and, once wixl has written the package, put into its
# File row with msitools' msibuild, together with removing the file's
# MsiFileHash row, which Windows Installer allows for unversioned files only.
# Nor does wixl give a long file name its short one (File/@ShortName is not
# implemented either), which the File table's FileName holds first
# ("SHORT|LONG", Windows Installer's validation ICE03): THIRD-PARTY-NOTICES.txt
# gets the short name Windows itself would give it.
# The rows are read back and checked before the package is kept.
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
set(staged_files tavrek.exe README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt)
foreach(file ${staged_files} ${MSI_WXS})
  if(NOT IS_ABSOLUTE ${file})
    set(file ${STAGE}/${file})
  endif()
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "msi.cmake: ${file} is missing")
  endif()
endforeach()

# wixl looks a source file up relative to its working folder and takes no
# absolute path; from the root folder every path is relative.
get_filename_component(STAGE ${STAGE} ABSOLUTE)
file(RELATIVE_PATH stage_from_root / ${STAGE})

# The version resource of a PE file, read from its bytes: the VS_VERSIONINFO
# block starts with wLength, wValueLength (52, the size of VS_FIXEDFILEINFO)
# and wType, then the key "VS_VERSION_INFO" in UTF-16 with its terminating
# zero (32 bytes) and two bytes of padding, then VS_FIXEDFILEINFO with its
# signature 0xFEEF04BD and the file version as two 32-bit numbers (major and
# minor, then patch and build, the higher half first). The language is the
# first of the "Translation" pairs in VarFileInfo: wValueLength 4, the key
# (24 bytes), two bytes of padding, then language and code page. Everything
# little-endian. Any other layout fails rather than giving a wrong version.
#
# hex_le(OUT HEX BYTE_OFFSET SIZE): the little-endian number of SIZE bytes
# at BYTE_OFFSET of a file read with file(READ ... HEX).
function(hex_le out hex offset size)
  set(value 0)
  math(EXPR last "${size} - 1")
  foreach(i RANGE ${last} 0 -1)
    math(EXPR at "(${offset} + ${i}) * 2")
    string(SUBSTRING "${hex}" ${at} 2 byte)
    math(EXPR value "${value} * 256 + 0x${byte}")
  endforeach()
  set(${out} ${value} PARENT_SCOPE)
endfunction()
# utf16_hex(OUT TEXT): TEXT (ASCII) in UTF-16LE with its terminating zero, as hex.
function(utf16_hex out text)
  string(HEX "${text}" ascii)
  string(REGEX REPLACE "(..)" "\\100" wide "${ascii}")
  set(${out} "${wide}0000" PARENT_SCOPE)
endfunction()
# pe_version(FILE VERSION_OUT LANGUAGE_OUT)
function(pe_version file version_out language_out)
  file(READ ${file} hex HEX)
  string(SUBSTRING "${hex}" 0 4 mz)
  if(NOT mz STREQUAL "4d5a")
    message(FATAL_ERROR "msi.cmake: ${file} is not a PE file")
  endif()
  utf16_hex(key "VS_VERSION_INFO")
  string(FIND "${hex}" "${key}" at)
  math(EXPR odd "${at} % 2")
  if(at LESS 12 OR odd)
    message(FATAL_ERROR "msi.cmake: ${file} has no VS_VERSION_INFO")
  endif()
  math(EXPR key_at "${at} / 2")
  math(EXPR fixed "${key_at} + 32 + 2")
  math(EXPR value_length_at "${key_at} - 4")
  hex_le(value_length "${hex}" ${value_length_at} 2)
  hex_le(signature "${hex}" ${fixed} 4)
  if(NOT value_length EQUAL 52 OR NOT signature EQUAL 4277077181)  # 0xFEEF04BD
    message(FATAL_ERROR "msi.cmake: ${file}: VS_VERSION_INFO without VS_FIXEDFILEINFO "
                        "(value length ${value_length}, signature ${signature})")
  endif()
  set(parts)
  foreach(offset 10 8 14 12)  # dwFileVersionMS high, low; dwFileVersionLS high, low
    math(EXPR word_at "${fixed} + ${offset}")
    hex_le(word "${hex}" ${word_at} 2)
    list(APPEND parts ${word})
  endforeach()
  list(JOIN parts . version)

  utf16_hex(key "Translation")
  string(FIND "${hex}" "${key}" at)
  math(EXPR odd "${at} % 2")
  if(at LESS 12 OR odd)
    message(FATAL_ERROR "msi.cmake: ${file} has no VarFileInfo Translation")
  endif()
  math(EXPR key_at "${at} / 2")
  math(EXPR value_length_at "${key_at} - 4")
  hex_le(value_length "${hex}" ${value_length_at} 2)
  math(EXPR language_at "${key_at} + 24 + 2")
  hex_le(language "${hex}" ${language_at} 2)
  if(NOT value_length EQUAL 4 OR language EQUAL 0)
    message(FATAL_ERROR "msi.cmake: ${file}: Translation of ${value_length} bytes, language ${language}")
  endif()
  set(${version_out} ${version} PARENT_SCOPE)
  set(${language_out} ${language} PARENT_SCOPE)
endfunction()

find_program(WIXL wixl REQUIRED)
find_program(MSIBUILD msibuild REQUIRED)
find_program(MSIINFO msiinfo REQUIRED)
get_filename_component(OUTPUT ${OUTPUT} ABSOLUTE)
file(REMOVE ${OUTPUT})
pe_version(${STAGE}/tavrek.exe exe_version exe_language)

# The build: the commit and its time, unless given.
find_program(GIT git)
if(NOT DEFINED BUILD_ID)
  set(BUILD_ID unknown)  # a source tree without git: every such build is one
  if(GIT)
    execute_process(COMMAND ${GIT} -C ${MSI_SOURCE_DIR} rev-parse HEAD
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(rc EQUAL 0 AND out MATCHES "^[0-9a-f]+$")
      set(BUILD_ID ${out})
    endif()
  endif()
endif()
if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$" AND GIT)
  execute_process(COMMAND ${GIT} -C ${MSI_SOURCE_DIR} log -1 --format=%ct
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0 AND out MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${out})
  endif()
endif()
if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  message(FATAL_ERROR "msi.cmake: no SOURCE_DATE_EPOCH and no commit to take it from")
endif()
set(epoch $ENV{SOURCE_DATE_EPOCH})
string(TIMESTAMP stopped_clock "%Y-%m-%d %H:%M:%S" UTC)  # SOURCE_DATE_EPOCH, not now

file(READ ${MSI_WXS} wxs)
if(NOT wxs MATCHES "UpgradeCode=\"([0-9A-Fa-f-]+)\"")
  message(FATAL_ERROR "msi.cmake: no UpgradeCode in ${MSI_WXS}")
endif()
set(upgrade_code ${CMAKE_MATCH_1})
string(UUID product_code NAMESPACE ${upgrade_code} NAME "ProductCode ${VERSION} ${BUILD_ID}" TYPE SHA1 UPPER)
set(contents "PackageCode ${VERSION} ${BUILD_ID}")
foreach(file ${staged_files})
  file(SHA256 ${STAGE}/${file} sum)
  string(APPEND contents " ${file} ${sum}")
endforeach()
file(SHA256 ${MSI_WXS} wxs_sum)
string(APPEND contents " ${wxs_sum} ${MSI_MANUFACTURER}|${MSI_HOMEPAGE}|${MSI_SUMMARY}")
string(UUID package_code NAMESPACE ${upgrade_code} NAME "${contents}" TYPE SHA1 UPPER)

list(TRANSFORM staged_files PREPEND ${STAGE}/ OUTPUT_VARIABLE stage_paths)
execute_process(COMMAND touch -d @${epoch} ${stage_paths} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "msi.cmake: cannot set the times of the files in ${STAGE}")
endif()
file(GLOB faketime /usr/lib/*/faketime/libfaketime.so.1 /usr/lib/faketime/libfaketime.so.1)
list(GET faketime 0 faketime)
if(NOT EXISTS "${faketime}")
  message(FATAL_ERROR "msi.cmake: libfaketime.so.1 not found (Debian package libfaketime)")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0 LD_PRELOAD=${faketime} "FAKETIME=${stopped_clock}"
          ${WIXL} -a x86 -o ${OUTPUT}
          -D Version=${VERSION}
          -D ProductCode=${product_code}
          -D Manufacturer=${MSI_MANUFACTURER}
          -D Homepage=${MSI_HOMEPAGE}
          -D Summary=${MSI_SUMMARY}
          -D Stage=${stage_from_root}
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

# The package code into the summary: msibuild -s sets subject, author,
# template and revision number together, so the first three are wixl's own,
# read back.
execute_process(COMMAND ${MSIINFO} suminfo ${OUTPUT} RESULT_VARIABLE rc OUTPUT_VARIABLE suminfo ERROR_VARIABLE err)
foreach(field Subject Author Template)
  if(NOT suminfo MATCHES "\n${field}: ([^\n]*)\n")
    file(REMOVE ${OUTPUT})
    message(FATAL_ERROR "msiinfo suminfo ${OUTPUT} (exit code ${rc}) has no ${field}:\n${suminfo}${err}")
  endif()
  set(summary_${field} "${CMAKE_MATCH_1}")
endforeach()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0 LD_PRELOAD=${faketime} "FAKETIME=${stopped_clock}"
          ${MSIBUILD} ${OUTPUT} -s "${summary_Subject}" "${summary_Author}" "${summary_Template}" "{${package_code}}"
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
execute_process(COMMAND ${MSIINFO} suminfo ${OUTPUT} OUTPUT_VARIABLE suminfo ERROR_QUIET)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "" OR NOT suminfo MATCHES "\nRevision number \\(UUID\\): {${package_code}}\n")
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "msibuild -s (exit code ${rc}) did not set the package code ${package_code}:\n${err}${out}${suminfo}")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0 LD_PRELOAD=${faketime} "FAKETIME=${stopped_clock}"
          ${MSIBUILD} ${OUTPUT}
          -q "UPDATE `File` SET `Version` = '${exe_version}', `Language` = '${exe_language}' WHERE `File` = 'tavrek.exe'"
          -q "DELETE FROM `MsiFileHash` WHERE `File_` = 'tavrek.exe'"
          -q "UPDATE `File` SET `FileName` = 'THIRD-~1.TXT|THIRD-PARTY-NOTICES.txt' WHERE `File` = 'THIRD_PARTY_NOTICES.txt'"
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
# The rows as they now stand (msiinfo export: tab-separated, File, Component_,
# FileName, FileSize, Version, Language, ...): tavrek.exe's must hold the
# version and language read above, and MsiFileHash no row of it.
execute_process(
  COMMAND ${MSIINFO} export ${OUTPUT} File
  RESULT_VARIABLE export_rc
  OUTPUT_VARIABLE rows
  ERROR_VARIABLE export_err)
execute_process(
  COMMAND ${MSIINFO} export ${OUTPUT} MsiFileHash
  RESULT_VARIABLE hash_rc
  OUTPUT_VARIABLE hashes
  ERROR_VARIABLE hash_err)
string(REGEX MATCH "\ntavrek\\.exe\t[^\t]*\t[^\t]*\t[^\t]*\t[^\t]*\t[^\t]*\t" row "${rows}")
set(want "\ntavrek.exe\tProgram\ttavrek.exe\t")
string(REGEX REPLACE "\t[0-9]+\t([^\t]*)\t([^\t]*)\t$" "\t\\1\t\\2" got "${row}")
string(REGEX MATCH "\ntavrek\\.exe\t" hashed "${hashes}")
if(NOT rc EQUAL 0 OR NOT err STREQUAL "" OR NOT export_rc EQUAL 0 OR NOT hash_rc EQUAL 0
   OR NOT got STREQUAL "${want}${exe_version}\t${exe_language}" OR NOT hashed STREQUAL "")
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "msibuild (exit code ${rc}) did not give tavrek.exe version ${exe_version}, "
                      "language ${exe_language} and no file hash:\n${err}${out}${export_err}${hash_err}"
                      "File row: '${row}'\nMsiFileHash:\n${hashes}")
endif()
message(STATUS "tavrek.exe: version ${exe_version}, language ${exe_language}")
message(STATUS "product code {${product_code}} (version ${VERSION}, build ${BUILD_ID}), "
               "package code {${package_code}}, time ${stopped_clock} UTC")
