# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# Release packages, made with CPack from the install rules; the version is
# the project's own (project() in the top CMakeLists.txt) everywhere.
#
# Linux: tavrek_<version>_amd64.deb with the program, its desktop entry and
# icon (32, 48, 64 and 128 px, installed by tools/CMakeLists.txt; catalogue
# builders want 64 or more), the AppStream metainfo that software centres
# read, a man page, and
# the Debian copyright and changelog; the dependencies are computed from the
# binary by dpkg-shlibdeps.
# Windows (the win32 preset): tavrek-<version>-win32.zip with tavrek.exe and
# a README, and the installer tavrek-<version>-win32.msi with the same two
# files (target `msi`: packaging/tavrek.wxs compiled by wixl, cmake/msi.cmake).
#
#   cpack --config build/linux/CPackConfig.cmake -B build/package
#   cpack --config build/win32/CPackConfig.cmake -B build/package
#   cmake --build build/win32 --target msi   # build/win32/packaging/*.msi
# (`make package` runs all three and copies the .msi to build/package.)

set(TAVREK_HOMEPAGE "https://tavrek.example.org" CACHE STRING "The program's home page")
set(TAVREK_MAINTAINER "TAVREK maintainers <maintainers@tavrek.example.org>"
    CACHE STRING "Maintainer of the Debian package: Name <address>")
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
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tavrek-${PROJECT_VERSION}-win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  include(CPack)

  # The installer holds what the zip holds: the same install rules, run into
  # a stage folder and stripped as CPack strips them. The settings file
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
]])
  add_custom_command(
    OUTPUT ${msi_file}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${msi_stage}
    COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${msi_stage}
            --component program --strip
    COMMAND ${CMAKE_COMMAND} -DSETTINGS=${msi_settings} -DOUTPUT=${msi_file}
            -P ${PROJECT_SOURCE_DIR}/cmake/msi.cmake
    DEPENDS tavrek ${readme} ${msi_settings} ${packaging_dir}/tavrek.wxs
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

# Man page and changelog are installed compressed with gzip -n (no name or
# time stamp), as Debian policy asks; the same input gives the same bytes.
configure_file(${packaging_dir}/tavrek.1.in ${staged}/tavrek.1 @ONLY)
configure_file(${packaging_dir}/changelog.in ${staged}/changelog @ONLY)
configure_file(${packaging_dir}/tavrek.metainfo.xml.in
               ${staged}/${TAVREK_APPSTREAM_ID}.metainfo.xml @ONLY)
foreach(doc tavrek.1 changelog)
  add_custom_command(
    OUTPUT ${staged}/${doc}.gz
    COMMAND gzip -9 -n -c ${staged}/${doc} > ${staged}/${doc}.gz
    DEPENDS ${staged}/${doc}
    COMMENT "Compressing ${doc}")
endforeach()
add_custom_target(package_docs ALL DEPENDS ${staged}/tavrek.1.gz ${staged}/changelog.gz)

install(FILES ${staged}/tavrek.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${staged}/${TAVREK_APPSTREAM_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${packaging_dir}/copyright ${staged}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tavrek)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # tavrek_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TAVREK_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's Wayland platform plugin: with it the program is a native client of a
# Wayland session (sharp at fractional scales) instead of an X11 client drawn
# through XWayland. Recommended, not required: without it Qt's X11 plugin
# (libqt6gui6) still runs the program, and apt installs recommendations by
# default.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DESCRIPTION
    "TAVREK plays a continuous tone and shows one dialog to change it: the
frequency from 1 to 22,050 Hz, the amplitude from 0 to 100 % and the
waveform (sine, square or ramp). Each change is heard within 0.2 to 0.7
seconds. The output is 16-bit mono at 44,100 samples per second, every
period a whole number of samples.")
include(CPack)
