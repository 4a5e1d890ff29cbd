# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# What the release packages install, from the install rules; the version is
# the project's own (project() in the top CMakeLists.txt) everywhere.
#
# Linux: the program, its desktop entry and icon (32, 48, 64 and 128 px,
# installed by tools/CMakeLists.txt; catalogue builders want 64 or more), the
# AppStream metainfo that software centres read, a man page and the
# copyright. The Debian package is built from these rules by debhelper
# (debian/, tools/package-deb.sh); `cmake --install` puts the same files in
# place.
# Windows (the win32 preset): the zip tavrek-<version>-win32.zip and the
# installer tavrek-<version>-win32.msi, each with tavrek.exe, README.txt,
# LICENSE.txt (the project's LICENSE) and THIRD-PARTY-NOTICES.txt (what is
# linked into the exe). Both are made by tools/package-windows.sh from one
# stage folder, the install rules' component `program`, so that the exe can
# be signed once before it goes into either; the installer is
# packaging/tavrek.wxs compiled by wixl (cmake/msi.cmake), which the target
# `msi` also builds on its own from an unsigned stage.
#
#   cmake --build build/win32 --target msi   # build/win32/packaging/*.msi
# (`make package` runs tools/package.sh.)

set(TAVREK_HOMEPAGE "https://tavrek.example.org" CACHE STRING "The program's home page")
set(TAVREK_APPSTREAM_ID "org.example.tavrek" CACHE STRING "AppStream component id (reverse DNS)")
set(TAVREK_SCREENSHOT_URL "${TAVREK_HOMEPAGE}/screenshot-linux.png")

set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(CPACK_PACKAGE_NAME tavrek)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The TAVREK developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tone generator with one dialog")
set(CPACK_PACKAGE_HOMEPAGE_URL ${TAVREK_HOMEPAGE})
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(readme ${CMAKE_CURRENT_BINARY_DIR}/packaging/README.txt)
  configure_file(${packaging_dir}/README-win32.txt.in ${readme} @ONLY NEWLINE_STYLE CRLF)
  install(TARGETS tavrek RUNTIME DESTINATION . COMPONENT program)
  install(FILES ${readme} DESTINATION . COMPONENT program)
  # The notices with Windows line ends, as the README has them; copied, not
  # configured, since their text is not ours to substitute in.
  foreach(notice "${PROJECT_SOURCE_DIR}/LICENSE|LICENSE.txt"
                 "${packaging_dir}/THIRD-PARTY-NOTICES.txt|THIRD-PARTY-NOTICES.txt")
    string(REPLACE "|" ";" notice "${notice}")
    list(GET notice 0 from)
    list(GET notice 1 name)
    file(READ ${from} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/packaging/${name}.new "${text}")
    file(COPY_FILE ${CMAKE_CURRENT_BINARY_DIR}/packaging/${name}.new
         ${CMAKE_CURRENT_BINARY_DIR}/packaging/${name} ONLY_IF_DIFFERENT)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${from})
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/${name} DESTINATION . COMPONENT program)
    list(APPEND notices ${CMAKE_CURRENT_BINARY_DIR}/packaging/${name})
  endforeach()

  # The installer holds what the zip holds: the same install rules, run into
  # a stage folder and stripped. The settings file
  # carries the package's fixed data to cmake/msi.cmake, so that the package
  # suite can build an older version of the same package with it.
  set(msi_stage ${CMAKE_CURRENT_BINARY_DIR}/packaging/msi-stage)
  set(msi_settings ${CMAKE_CURRENT_BINARY_DIR}/packaging/msi-settings.cmake)
  set(msi_file ${CMAKE_CURRENT_BINARY_DIR}/packaging/tavrek-${PROJECT_VERSION}-win32.msi)
  file(CONFIGURE OUTPUT ${msi_settings} @ONLY CONTENT [[
# Written by cmake/packaging.cmake: the data of the Windows installer.
set(MSI_VERSION "@PROJECT_VERSION@")
set(MSI_MANUFACTURER "@CPACK_PACKAGE_VENDOR@")
set(MSI_HOMEPAGE "@TAVREK_HOMEPAGE@")
set(MSI_SUMMARY "@CPACK_PACKAGE_DESCRIPTION_SUMMARY@")
set(MSI_WXS "@packaging_dir@/tavrek.wxs")
set(MSI_STAGE "@msi_stage@")
set(MSI_SOURCE_DIR "@PROJECT_SOURCE_DIR@")
]])
  add_custom_command(
    OUTPUT ${msi_file}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${msi_stage}
    COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${msi_stage}
            --component program --strip
    COMMAND ${CMAKE_COMMAND} -DSETTINGS=${msi_settings} -DOUTPUT=${msi_file}
            -P ${PROJECT_SOURCE_DIR}/cmake/msi.cmake
    DEPENDS tavrek ${readme} ${notices} ${msi_settings} ${packaging_dir}/tavrek.wxs
            ${PROJECT_SOURCE_DIR}/cmake/msi.cmake
    COMMENT "Building tavrek-${PROJECT_VERSION}-win32.msi"
    VERBATIM)
  add_custom_target(msi DEPENDS ${msi_file})
  return()
endif()

if(NOT TARGET tavrek)
  return()  # presets without the Linux program have nothing to package
endif()

include(GNUInstallDirs)
set(staged ${CMAKE_CURRENT_BINARY_DIR}/packaging)

# The man page is installed compressed with gzip -n (no name or time stamp),
# as Debian policy asks; the same input gives the same bytes. The licence goes
# along as the copyright file, so that every install carries the notice it
# asks for; the Debian package has debian/copyright there instead (the same
# licence in DEP-5 form, put in place by debhelper), and its changelog is
# debian/changelog.
configure_file(${packaging_dir}/tavrek.1.in ${staged}/tavrek.1 @ONLY)
configure_file(${packaging_dir}/tavrek.metainfo.xml.in
               ${staged}/${TAVREK_APPSTREAM_ID}.metainfo.xml @ONLY)
add_custom_command(
  OUTPUT ${staged}/tavrek.1.gz
  COMMAND gzip -9 -n -c ${staged}/tavrek.1 > ${staged}/tavrek.1.gz
  DEPENDS ${staged}/tavrek.1
  COMMENT "Compressing tavrek.1")
add_custom_target(package_docs ALL DEPENDS ${staged}/tavrek.1.gz)

install(FILES ${staged}/tavrek.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${staged}/${TAVREK_APPSTREAM_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
