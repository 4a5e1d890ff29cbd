# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# The checks beside the unit and platform tests, each a ctest test of its own
# kind (its label): the format of the sources, the sanitizer builds, and the
# suites (tests/KIND/NAME.suite.sh), which play and record sound, drive wine,
# the emulated machine or the packages. They run one at a time (RUN_SERIAL):
# a suite that records sound must have the machine to itself. Each reads the
# build under test from TAVREK_SYS_BUILD where it takes one.
#
#   ctest --preset linux -N -L system     lists a kind
#   ctest --preset linux -R suite.windows/ runs one suite
#   ctest --preset linux -R suite.system-linux/pipewire/   the cases on one server
#   bash tests/system/system-linux.suite.sh escape   runs one case of a suite

# tavrek_suite(NAME SCRIPT LABEL TIMEOUT_S [ARG...]): tests/SCRIPT.suite.sh.
function(tavrek_suite test script label timeout)
  add_test(NAME ${test} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/${script}.suite.sh ${ARGN}
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(${test} PROPERTIES LABELS ${label} TIMEOUT ${timeout} RUN_SERIAL TRUE
                       SKIP_RETURN_CODE 77 ENVIRONMENT "TAVREK_SYS_BUILD=${CMAKE_BINARY_DIR}")
  set_property(GLOBAL APPEND PROPERTY tavrek_suite_scripts ${script})
endfunction()

# tavrek_suite_cases(PREFIX SCRIPT LABEL [FIXTURE...]): a test PREFIX/RUN for each run of
# a case that the suite lists with `SCRIPT.suite.sh --list` (a line each: the
# run's name, its timeout, the sound server or -, the case), so that ctest's
# summary names a failed case and --rerun-failed runs only that one again.
# Each run starts its own sandbox (display, sound server, recorder), as the
# whole suite does for each of its cases. Each run needs the FIXTUREs.
function(tavrek_suite_cases prefix script label)
  set(path ${CMAKE_CURRENT_SOURCE_DIR}/${script}.suite.sh)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
  execute_process(COMMAND bash ${path} --list OUTPUT_VARIABLE runs RESULT_VARIABLE rc
                  ENCODING UTF-8)
  if(NOT rc EQUAL 0 OR runs STREQUAL "")
    message(FATAL_ERROR "tests/${script}.suite.sh --list lists no cases")
  endif()
  string(REPLACE "\n" ";" runs "${runs}")
  foreach(run IN LISTS runs)
    if(run STREQUAL "")
      continue()
    endif()
    string(REPLACE " " ";" fields "${run}")
    list(GET fields 0 name)
    list(GET fields 1 timeout)
    list(GET fields 2 server)
    list(GET fields 3 case)
    set(test ${prefix}/${name})
    add_test(NAME ${test} COMMAND bash ${path} ${case} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    set(environment "TAVREK_SYS_BUILD=${CMAKE_BINARY_DIR}")
    if(NOT server STREQUAL "-")
      list(APPEND environment "TAVREK_SYS_SERVERS=${server}")
    endif()
    set_tests_properties(${test} PROPERTIES LABELS ${label} TIMEOUT ${timeout} RUN_SERIAL TRUE
                         SKIP_RETURN_CODE 77 ENVIRONMENT "${environment}")
    if(ARGN)
      set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED "${ARGN}")
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY tavrek_suite_scripts ${script})
endfunction()

# Shared set-up, as ctest fixtures: run once, before the first suite that
# needs it (also when a suite is run alone with -R or -L).
add_test(NAME setup.windows-builds COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/wine/builds.sh
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(setup.windows-builds PROPERTIES LABELS wine TIMEOUT 1200 RUN_SERIAL TRUE
                     FIXTURES_SETUP windows_builds)
# The emulated machine's image, cached in ~/.cache/tavrek/guest: built once.
add_test(NAME setup.guest-image COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/win32/image.sh
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(setup.guest-image PROPERTIES LABELS win32 TIMEOUT 1200 RUN_SERIAL TRUE
                     FIXTURES_SETUP guest_image)

tavrek_suite(format format/format format 120)
tavrek_suite(tsan sanitizer/preset sanitizer 1800 tsan)
tavrek_suite(asan sanitizer/preset sanitizer 2400 asan)
tavrek_suite(suite.accessibility system/accessibility system 600)
tavrek_suite(suite.appearance system/appearance system 300)
tavrek_suite(suite.audio-pulse platform/audio-pulse platform 300)
tavrek_suite(suite.fuzz fuzz/fuzz fuzz 900)
tavrek_suite(suite.package package/package package 1200)
# After the package suite, whose build/package they take when it is of this
# commit (one release build fewer).
tavrek_suite(suite.autopkgtest package/autopkgtest package 900)
tavrek_suite(suite.reproducible package/reproducible package 2400)
set_tests_properties(suite.autopkgtest suite.reproducible PROPERTIES DEPENDS suite.package)
tavrek_suite(suite.reliability reliability/reliability reliability 1200)
tavrek_suite_cases(suite.system-linux system/system-linux system)
# The builds' checks' programs and the wine prefix that each case copies
# (about 15 s: wineboot), once (suite.windows/prefix); then a test per case.
add_test(NAME suite.windows/prefix COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/wine/windows.suite.sh
                                           --prefix WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(suite.windows/prefix PROPERTIES LABELS wine TIMEOUT 600 RUN_SERIAL TRUE
                     SKIP_RETURN_CODE 77 ENVIRONMENT "TAVREK_SYS_BUILD=${CMAKE_BINARY_DIR}"
                     FIXTURES_SETUP windows_prefix FIXTURES_REQUIRED windows_builds)
tavrek_suite_cases(suite.windows wine/windows wine windows_builds windows_prefix)
# The emulated machine boots once (suite.windows32/guest, about 5 min); each
# case judges what that run left in build/artifacts/windows32/guest.
add_test(NAME suite.windows32/guest COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/win32/windows32.suite.sh
                                            --guest WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
set_tests_properties(suite.windows32/guest PROPERTIES LABELS win32 TIMEOUT 2700 RUN_SERIAL TRUE
                     SKIP_RETURN_CODE 77 ENVIRONMENT "TAVREK_SYS_BUILD=${CMAKE_BINARY_DIR}"
                     FIXTURES_SETUP windows32_guest FIXTURES_REQUIRED "windows_builds;guest_image")
tavrek_suite_cases(suite.windows32 win32/windows32 win32 windows32_guest)
# Skipped (77) on a machine that runs Debian 13 itself. The cases that fit in
# CI's hour; `debian13.suite.sh wine` runs the one left out (README).
tavrek_suite(suite.debian13 debian13/debian13 debian13 2400 run tests system accessibility appearance deb source)
set_tests_properties(suite.package PROPERTIES FIXTURES_REQUIRED windows_builds)

# Every suite of the folder is registered above: a new suite that nothing
# runs fails the configuration.
file(GLOB_RECURSE scripts RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_SOURCE_DIR}/*.suite.sh)
get_property(registered GLOBAL PROPERTY tavrek_suite_scripts)
foreach(script IN LISTS scripts)
  string(REGEX REPLACE "\\.suite\\.sh$" "" script ${script})
  if(NOT script IN_LIST registered)
    message(FATAL_ERROR "tests/${script}.suite.sh is not registered in tests/suites.cmake")
  endif()
endforeach()
