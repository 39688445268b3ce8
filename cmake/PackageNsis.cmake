# Windows installers: one per product (a user owns one box), built with CPack's NSIS generator
# (makensis runs on Linux). `cmake --build <windows build> --target installers` writes
#
#   installers/korvelanix-3.1-<arch>-setup.exe
#   installers/dravmino-4.1-<arch>-setup.exe
#
# Each installs its program into the per-machine program folder under the product's display
# name, with a Start menu entry, a Startup entry (the program runs at logon, which is what the
# exit prompt promises) and an uninstaller registered in Add/Remove Programs. Before it
# replaces or removes the program it ends a running copy the orderly way (see
# KSW_NSIS_END_RUNNING_COPY below). The per-product settings are in
# cmake/PackageNsisProduct.cmake; `cpack -D KSW_NSIS_PRODUCT=<product>` picks one.

set(KSW_NSIS_MANUAL_PDF "" CACHE FILEPATH
    "The user manual PDF (built by the Linux build); the Dravmino installer ships it beside the program. Empty: none")
set(KSW_NSIS_SIGN_COMMAND "" CACHE STRING
    "Signing command for the installers and uninstallers, with %1 for the file (see README)")

# What each product's installer carries: its program, and for Dravmino the user manual that
# its menu opens from the program's folder.
install(PROGRAMS $<TARGET_FILE:korvelanix> DESTINATION . COMPONENT korvelanix)
install(PROGRAMS $<TARGET_FILE_DIR:korvelanix>/DRAVMINO.EXE DESTINATION . COMPONENT dravmino)
if(KSW_NSIS_MANUAL_PDF)
  install(FILES "${KSW_NSIS_MANUAL_PDF}" DESTINATION . COMPONENT dravmino
          RENAME "ユーザーズマニュアル.pdf")
endif()

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(AMD64|x86_64)$")
  set(KSW_NSIS_ARCH x86_64)
  # A 64-bit installer: it sees the 64-bit program folder and registry as they are.
  set(KSW_NSIS_TARGET amd64-unicode)
  set(KSW_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
else()
  set(KSW_NSIS_ARCH i686)
  set(KSW_NSIS_TARGET x86-unicode)
  set(KSW_NSIS_INSTALL_ROOT "$PROGRAMFILES32")
endif()

include(${CMAKE_SOURCE_DIR}/cmake/PackageCommon.cmake)
set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_NAME SwitchUtility)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/installers")
# The build folder, the project and the component of the chosen product are set per product.
set(CPACK_NSIS_MANUAL_SHIPPED "${KSW_NSIS_MANUAL_PDF}")
set(CPACK_KSW_SOURCE_DIR "${CMAKE_SOURCE_DIR}")
set(CPACK_KSW_BINARY_DIR "${CMAKE_BINARY_DIR}")
set(CPACK_KSW_ARCH "${KSW_NSIS_ARCH}")
set(CPACK_KSW_TARGET "${KSW_NSIS_TARGET}")
set(CPACK_KSW_INSTALL_ROOT "${KSW_NSIS_INSTALL_ROOT}")
set(CPACK_KSW_SIGN_COMMAND "${KSW_NSIS_SIGN_COMMAND}")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/PackageNsisProduct.cmake)
include(CPack)

find_program(KSW_MAKENSIS makensis)
if(KSW_MAKENSIS)
  add_custom_target(installers
    COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
            -D KSW_NSIS_PRODUCT=korvelanix
    COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
            -D KSW_NSIS_PRODUCT=dravmino
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMENT "Windows installers (${KSW_NSIS_ARCH}) in ${CMAKE_BINARY_DIR}/installers"
    VERBATIM)
  add_dependencies(installers korvelanix)
else()
  add_custom_target(installers
    COMMAND ${CMAKE_COMMAND} -E echo "makensis is not installed (Debian package nsis)"
    COMMAND ${CMAKE_COMMAND} -E false)
endif()
