# What every package of the product says about itself, whichever generator builds it (the
# Debian package here, the Windows installers in cmake/PackageNsis.cmake). Include before
# setting a generator's own values.
set(CPACK_PACKAGE_VENDOR "Switch Utility Project")
set(CPACK_PACKAGE_CONTACT "Switch Utility Project <support@sup.example>")
# The maker's web address, as the About box shows it.
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.sup.example/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Resident utility for the USB switch box")
# Lines of at most 79 characters: the Debian package's extended description shows them as
# they are, on 80-column terminals.
set(CPACK_PACKAGE_DESCRIPTION
    "Finds the USB switch box, reads its five switch inputs without pause and hands
their state on to other programs (an 8-byte shared-memory block), to the
companion application (one message per changed switch, Dravmino only) and to
the user (a tray icon and an operation test window with five lamps). One
program under two names serves the two products: Korvelanix (Ver 3.1) and
Dravmino (Ver 4.1).")
set(CPACK_PACKAGE_VERSION_MAJOR 1)
set(CPACK_PACKAGE_VERSION_MINOR 0)
set(CPACK_PACKAGE_VERSION_PATCH 0)
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_RESOURCE_FILE_README "${CMAKE_SOURCE_DIR}/README.md")
