# The Debian package of the Linux programs: `cpack -G DEB` in the Linux build folder (after
# building) writes switchbox-utility_<version>_<arch>.deb into packages/. It holds what
# `cmake --install` puts under /usr (cmake/Install.cmake).
#
# Depends: the shared libraries the programs link (Qt 6 widgets and D-Bus, libusb, libudev,
# X11, xcb, the C++ runtime) are derived from the binaries by dpkg-shlibdeps; a Japanese font
# is named here, since every text of the program, the tray menu included, is Japanese and
# shows as empty boxes without one.
include(${CMAKE_CURRENT_LIST_DIR}/PackageCommon.cmake)

# The changelog's newest entry names the version being packaged: the two must agree.
file(STRINGS "${CMAKE_SOURCE_DIR}/data/debian/changelog" KSW_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT KSW_CHANGELOG_TOP MATCHES "^switchbox-utility \\(${CPACK_PACKAGE_VERSION}\\) ")
  message(FATAL_ERROR "data/debian/changelog's newest entry is not version "
                      "${CPACK_PACKAGE_VERSION}: ${KSW_CHANGELOG_TOP}")
endif()

# The package is made from the build it is run in. Only an optimised build with symbols gives
# fortified programs (cmake/Hardening.cmake) and a dbgsym package with something in it.
if(NOT CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  message(WARNING "A Debian package made from this build (${CMAKE_BUILD_TYPE}) is not the "
                  "released one: use RelWithDebInfo, the default.")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME switchbox-utility)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs are stripped, and their debug information goes to a package of its own,
# switchbox-utility-dbgsym_<version>_<arch>.ddeb, as /usr/lib/debug/.build-id/xx/yyyy.debug,
# where debuggers find it by the program's build id (as Debian's own dbgsym packages). The
# build type must keep symbols for it (RelWithDebInfo, the default).
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/PackageDebDropComments.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/PackageDebFixDbgsym.cmake")
# Qt's own translations make the standard buttons of the exit question read はい and いいえ on
# a Japanese desktop, as on Windows. Qt's Wayland platform plugin lets the program run on a
# Wayland session without XWayland (dpkg-shlibdeps cannot see it: Qt loads it at run time).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "fonts-noto-cjk | fonts-ipafont-gothic, qt6-translations-l10n, qt6-wayland")
# The manual item opens the PDF through xdg-open where the desktop has no opener of its own.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pdf-viewer")
# Maintainer scripts: re-apply the udev rules after installing; on purge, remove the rule
# that the set-up command wrote and re-apply the rest.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${CMAKE_SOURCE_DIR}/data/debian/postinst;${CMAKE_SOURCE_DIR}/data/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
