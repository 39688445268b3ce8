# What `cmake --install` (and the Debian package, cmake/PackageDeb.cmake) puts in place for the
# Linux programs, at the FHS and XDG places under any prefix.
#
# The product is one program under two names, and the name of the running file selects the
# product. The two programs therefore live under their own names in a private folder
# (lib/switchbox-utility), where the user manual also belongs, as the program looks for it
# beside itself; bin/ carries plain links to them (the running file's path is the link's
# target, so a link keeps the product). Desktop launchers call the programs by their full
# paths.
#
# Nothing is started at login by the installation itself: an account starts only the product
# whose box its user has, turned on per user by the set-up command (or `--autostart on`).
# The autostart entry that it would write is also installed as a template under
# share/switchbox-utility/autostart, for administrators who manage autostart themselves.
include(GNUInstallDirs)

set(KSW_PACKAGE switchbox-utility)
set(KSW_DATA_DIR "${CMAKE_INSTALL_DATADIR}/${KSW_PACKAGE}")
set(KSW_PROGRAM_SUBDIR "${CMAKE_INSTALL_LIBDIR}/${KSW_PACKAGE}")

install(PROGRAMS $<TARGET_FILE:korvelanix> $<TARGET_FILE_DIR:korvelanix>/dravmino.exe
        DESTINATION "${KSW_PROGRAM_SUBDIR}")
foreach(product korvelanix dravmino)
  install(CODE "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${product}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(RELATIVE_PATH target \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\"
         \"\${CMAKE_INSTALL_PREFIX}/${KSW_PROGRAM_SUBDIR}/${product}.exe\")
    message(STATUS \"Installing: \${link} -> \${target}\")
    file(CREATE_LINK \"\${target}\" \"\${link}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${link}\")
  ")

  # Launcher and autostart template, filled in at install time so that they name the program
  # under the prefix actually installed to (the package's prefix differs from the build's).
  install(CODE "
    set(KSW_PRODUCT ${product})
    set(KSW_PROGRAM_SUBDIR \"${KSW_PROGRAM_SUBDIR}\")
    set(KSW_DATA_DIR \"${KSW_DATA_DIR}\")
    set(KSW_APPLICATIONS_DIR \"${CMAKE_INSTALL_DATADIR}/applications\")
    set(KSW_TEMPLATE_DIR \"${CMAKE_BINARY_DIR}/data\")
    include(\"${CMAKE_SOURCE_DIR}/cmake/InstallDesktopEntries.cmake\")
  ")
endforeach()

# The products' AppStream files (tools/desktop-entries), where software centres look.
foreach(word Korvelanix Dravmino)
  install(FILES "${CMAKE_BINARY_DIR}/data/metainfo/example.sup.${word}.metainfo.xml"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
endforeach()

# Icons in the hicolor theme, each drawn at its size (artwork/make_artwork.py): the window
# icons as the launchers' application icons, the tray icons as status icons with their
# double-scale versions. Names: <product> and <product>-connected / -disconnected.
set(KSW_ICONS "${CMAKE_INSTALL_DATADIR}/icons/hicolor")
set(KSW_ART "${CMAKE_SOURCE_DIR}/artwork")
function(ksw_install_icon file size name)
  install(FILES "${KSW_ART}/${file}" DESTINATION "${KSW_ICONS}/${size}" RENAME "${name}.png")
endfunction()
foreach(app "135;korvelanix" "143;dravmino")
  list(GET app 0 id)
  list(GET app 1 name)
  ksw_install_icon(icon_${id}.png 32x32/apps ${name})
  ksw_install_icon(icon_${id}@2x.png 64x64/apps ${name})
  foreach(pixels 16 22 24 48 128 256)
    ksw_install_icon(icon_${id}_${pixels}.png ${pixels}x${pixels}/apps ${name})
  endforeach()
endforeach()
foreach(tray "134;dravmino-connected" "141;dravmino-disconnected" "136;korvelanix-connected"
             "140;korvelanix-disconnected")
  list(GET tray 0 id)
  list(GET tray 1 name)
  ksw_install_icon(icon_${id}.png 16x16/status ${name})
  ksw_install_icon(icon_${id}@2x.png 16x16@2/status ${name})
  ksw_install_icon(icon_${id}@2x.png 32x32/status ${name})
  foreach(pixels 22 24 48)
    ksw_install_icon(icon_${id}_${pixels}.png ${pixels}x${pixels}/status ${name})
  endforeach()
  ksw_install_icon(icon_${id}_44.png 22x22@2/status ${name})
  ksw_install_icon(icon_${id}_48.png 24x24@2/status ${name})
  ksw_install_icon(icon_${id}_64.png 32x32@2/status ${name})
  ksw_install_icon(icon_${id}_96.png 48x48@2/status ${name})
endforeach()

# The user manual beside the programs, where the menu item looks for it.
install(FILES "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/ユーザーズマニュアル.pdf"
        DESTINATION "${KSW_PROGRAM_SUBDIR}")

# The udev rule template (the set-up command writes the real rule) and the documentation.
file(GLOB KSW_UDEV_TEMPLATES ${CMAKE_SOURCE_DIR}/data/udev/*)
install(FILES ${KSW_UDEV_TEMPLATES} DESTINATION "${KSW_DATA_DIR}/udev")
file(GLOB KSW_DOCS ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${KSW_DOCS}
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${KSW_PACKAGE}")
# What Debian keeps for every package beside its documentation: the copyright file and the
# changelog, both from data/debian/, the changelog compressed as Debian ships it (gzip -9n: no
# name and no time in it, so the same text gives the same bytes).
set(KSW_CHANGELOG_GZ "${CMAKE_BINARY_DIR}/data/changelog.gz")
add_custom_command(
  OUTPUT "${KSW_CHANGELOG_GZ}"
  COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" "${CMAKE_SOURCE_DIR}/data/debian/changelog"
          "${KSW_CHANGELOG_GZ}"
  DEPENDS "${CMAKE_SOURCE_DIR}/data/debian/changelog"
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(debian-changelog ALL DEPENDS "${KSW_CHANGELOG_GZ}")
install(FILES "${CMAKE_SOURCE_DIR}/data/debian/copyright" "${KSW_CHANGELOG_GZ}"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${KSW_PACKAGE}")
# The D-Bus interface of the Linux program, where D-Bus tools look for interface descriptions.
install(FILES ${CMAKE_SOURCE_DIR}/platform/linux/dbus/example.sup.SwitchBox1.xml
        DESTINATION "${CMAKE_INSTALL_DATADIR}/dbus-1/interfaces")
