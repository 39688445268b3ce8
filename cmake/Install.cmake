# What `cmake --install` puts in place for the Linux program.
#
# The product is one program under two names, and the name of the running file selects the
# product. The two programs therefore live under their own names in a private folder
# (lib/switchbox-utility), where the user manual also belongs, as the program looks for it
# beside itself; bin/ carries plain links to them (the running file's path is the link's
# target, so a link keeps the product). Desktop launchers and the autostart entries call the
# programs by their full paths.
include(GNUInstallDirs)

set(KSW_PACKAGE switchbox-utility)
set(KSW_DATA_DIR "${CMAKE_INSTALL_DATADIR}/${KSW_PACKAGE}")

install(PROGRAMS $<TARGET_FILE:korvelanix> $<TARGET_FILE_DIR:korvelanix>/dravmino.exe
        DESTINATION "${CMAKE_INSTALL_LIBDIR}/${KSW_PACKAGE}")
foreach(product korvelanix dravmino)
  install(CODE "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${product}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(RELATIVE_PATH target \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\"
         \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/${KSW_PACKAGE}/${product}.exe\")
    message(STATUS \"Installing: \${link} -> \${target}\")
    file(CREATE_LINK \"\${target}\" \"\${link}\" SYMBOLIC)
  ")

  # Launcher and login autostart (the program is meant to be resident from login), filled in
  # at install time so that they name the programs under the prefix actually installed to.
  # Autostart entries belong in the system's configuration folder (/etc for a /usr prefix).
  install(CODE "
    set(KSW_PROGRAM_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/${KSW_PACKAGE}\")
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(config_dir /etc)
    else()
      set(config_dir \"\${CMAKE_INSTALL_PREFIX}/etc\")
    endif()
    set(launcher \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/${product}.desktop\")
    set(autostart \"\$ENV{DESTDIR}\${config_dir}/xdg/autostart/${product}.desktop\")
    message(STATUS \"Installing: \${launcher}\")
    configure_file(\"${CMAKE_SOURCE_DIR}/data/applications/${product}.desktop.in\" \"\${launcher}\" @ONLY)
    message(STATUS \"Installing: \${autostart}\")
    configure_file(\"${CMAKE_SOURCE_DIR}/data/autostart/${product}.desktop.in\" \"\${autostart}\" @ONLY)
  ")
endforeach()

# The images: compiled into the program, and installed for the launchers and for reference.
file(GLOB KSW_ARTWORK_PNG ${CMAKE_SOURCE_DIR}/artwork/*.png)
install(FILES ${KSW_ARTWORK_PNG} DESTINATION "${KSW_DATA_DIR}/images")
set(KSW_ICONS "${CMAKE_INSTALL_DATADIR}/icons/hicolor")
install(FILES ${CMAKE_SOURCE_DIR}/artwork/icon_135.png DESTINATION "${KSW_ICONS}/32x32/apps"
        RENAME korvelanix.png)
install(FILES ${CMAKE_SOURCE_DIR}/artwork/icon_135@2x.png DESTINATION "${KSW_ICONS}/64x64/apps"
        RENAME korvelanix.png)
install(FILES ${CMAKE_SOURCE_DIR}/artwork/icon_143_16.png DESTINATION "${KSW_ICONS}/16x16/apps"
        RENAME dravmino.png)
install(FILES ${CMAKE_SOURCE_DIR}/artwork/icon_143.png DESTINATION "${KSW_ICONS}/32x32/apps"
        RENAME dravmino.png)
install(FILES ${CMAKE_SOURCE_DIR}/artwork/icon_143@2x.png DESTINATION "${KSW_ICONS}/64x64/apps"
        RENAME dravmino.png)

# The udev rule template (to be filled in by the administrator) and the documentation.
file(GLOB KSW_UDEV_TEMPLATES ${CMAKE_SOURCE_DIR}/data/udev/*)
install(FILES ${KSW_UDEV_TEMPLATES} DESTINATION "${KSW_DATA_DIR}/udev")
file(GLOB KSW_DOCS ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${KSW_DOCS}
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${KSW_PACKAGE}")
# A user manual, when one is added as docs/ユーザーズマニュアル.pdf, goes beside the programs.
install(FILES "${CMAKE_SOURCE_DIR}/docs/ユーザーズマニュアル.pdf"
        DESTINATION "${CMAKE_INSTALL_LIBDIR}/${KSW_PACKAGE}" OPTIONAL)
