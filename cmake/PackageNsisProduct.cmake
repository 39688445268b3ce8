# Read by cpack for each installer (CPACK_PROJECT_CONFIG_FILE of cmake/PackageNsis.cmake),
# with the CPACK_KSW_* values that the build wrote to CPackConfig.cmake:
# `cpack -D KSW_NSIS_PRODUCT=korvelanix|dravmino` builds that product's installer.
#
# The names, versions and maker texts are the program's own: the display names of the
# product table, the versions of the About box's version lines, its notice lines and web
# address. The Wine installer tests compare the registration with the program's texts.

if(NOT KSW_NSIS_PRODUCT STREQUAL "korvelanix" AND NOT KSW_NSIS_PRODUCT STREQUAL "dravmino")
  message(FATAL_ERROR "cpack: give -D KSW_NSIS_PRODUCT=korvelanix or -D KSW_NSIS_PRODUCT=dravmino")
endif()

if(KSW_NSIS_PRODUCT STREQUAL "korvelanix")
  set(KSW_EXE KORVELANIX.EXE)
  set(KSW_KEY Korvelanix)
  set(KSW_DISPLAY "ポルカリンクスUSB ユーティリティ")
  set(KSW_VERSION 3.1)
  set(KSW_MAKER "(C) 2026 Switch Utility Project")
  set(KSW_MUTEX KORVELANIX_EXE_Mutex)
  set(KSW_ICON_ID 135)
else()
  set(KSW_EXE DRAVMINO.EXE)
  set(KSW_KEY Dravmino)
  set(KSW_DISPLAY "ルミストライダ用スイッチコネクタUSB コントロールユーティリティ")
  set(KSW_VERSION 4.1)
  set(KSW_MAKER "(C) 2026 Switch Utility Project Lab")
  set(KSW_MUTEX DRAVMINO_EXE_Mutex)
  set(KSW_ICON_ID 143)
endif()
set(KSW_WEB "www.sup.example")
# The message that the status window takes as a confirmed Exit (StatusDialog.cpp).
set(KSW_EXIT_MESSAGE "${KSW_MUTEX}_Exit")
set(KSW_ICON_FILE "${CPACK_KSW_SOURCE_DIR}/artwork/icon_${KSW_ICON_ID}.ico")

set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_KSW_BINARY_DIR};SwitchUtility;${KSW_NSIS_PRODUCT};/")
set(CPACK_PACKAGE_VERSION ${KSW_VERSION})
string(REPLACE "." ";" KSW_VERSION_PARTS ${KSW_VERSION})
list(GET KSW_VERSION_PARTS 0 CPACK_PACKAGE_VERSION_MAJOR)
list(GET KSW_VERSION_PARTS 1 CPACK_PACKAGE_VERSION_MINOR)
set(CPACK_PACKAGE_VERSION_PATCH 0)
set(CPACK_PACKAGE_FILE_NAME "${KSW_NSIS_PRODUCT}-${KSW_VERSION}-${CPACK_KSW_ARCH}-setup")
set(CPACK_PACKAGE_VENDOR "${KSW_MAKER}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "${KSW_DISPLAY}")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY ${KSW_KEY})
set(CPACK_NSIS_PACKAGE_NAME "${KSW_DISPLAY}")
set(CPACK_NSIS_DISPLAY_NAME "${KSW_DISPLAY}")
set(CPACK_NSIS_INSTALL_ROOT "${CPACK_KSW_INSTALL_ROOT}")
set(CPACK_NSIS_URL_INFO_ABOUT "${KSW_WEB}")
set(CPACK_NSIS_INSTALLED_ICON_NAME "${KSW_EXE},-${KSW_ICON_ID}")
set(CPACK_NSIS_MUI_ICON "${KSW_ICON_FILE}")
set(CPACK_NSIS_MUI_UNIICON "${KSW_ICON_FILE}")
# Installing over an installed version runs its uninstaller first (silently), which ends the
# running copy and removes what it installed; the new version then installs afresh.
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)

set(KSW_FOLDER_TEXT
    "インストール先は ${CPACK_KSW_INSTALL_ROOT} の中のフォルダーにしてください。ほかの場所では、ほかのユーザーがプログラムを置き換えられるため、インストールしません。")
set(KSW_NOT_ENDED_TEXT
    "${KSW_DISPLAY}を終了できませんでした。通知領域のアイコンのメニューから「終了」を選んでから、再試行を押してください。")

# NSIS code; bracket arguments keep its ${...} from CMake, @...@ are filled in below.
set(KSW_DEFINES [=[
  ; Japanese names and texts throughout; the processor of the program inside.
  Unicode true
  Target @CPACK_KSW_TARGET@
  !include LogicLib.nsh

  ; Ends a running copy the way its Exit command does, never by force: the program is asked
  ; through its registered message (it then zeroes the shared block, removes its icon and
  ; ends), and the wait is on its named mutex, which the process holds until it has ended.
  ; The message is posted again each second (a copy that was still starting may have missed
  ; it); after 30 seconds the user is asked to end it by hand (a silent run gives up).
  !macro KSW_END_RUNNING_COPY
    System::Call 'kernel32::OpenMutexW(i 0x00100001, i 0, w "@KSW_MUTEX@") p.r8'
    ${If} $8 <> 0
      System::Call 'user32::RegisterWindowMessageW(w "@KSW_EXIT_MESSAGE@") i.r9'
      StrCpy $7 0
      ksw_ask_again:
      System::Call 'user32::PostMessageW(p 0xffff, i r9, p 0, p 0)'
      System::Call 'kernel32::WaitForSingleObject(p r8, i 1000) i.r6'
      ${If} $6 = 258
        IntOp $7 $7 + 1
        ${If} $7 < 30
          Goto ksw_ask_again
        ${EndIf}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "@KSW_NOT_ENDED_TEXT@" /SD IDCANCEL IDRETRY ksw_retry
        System::Call 'kernel32::CloseHandle(p r8)'
        Abort
        ksw_retry:
        StrCpy $7 0
        Goto ksw_ask_again
      ${EndIf}
      ; Abandoned by the ended process (or released): ours now; give it back at once.
      System::Call 'kernel32::ReleaseMutex(p r8)'
      System::Call 'kernel32::CloseHandle(p r8)'
    ${EndIf}
  !macroend
]=])
# The folder: only inside the program-files folder of the installer's processor, which only
# administrators can write. The Startup entry runs the program at every user's logon and the
# next upgrade runs the uninstaller elevated, so a folder that users can write would let a
# user replace either, or plant a DLL beside them. The folder is made absolute first (so
# "..\" cannot step out) and must lie below the program-files folder, not be it. The directory
# page keeps Next disabled for any other folder; a silent install with /D= names it and ends
# with an error before anything is installed.
string(APPEND KSW_DEFINES [=[
  Var KswFullDir
  Var KswDirAllowed
  Function KswCheckInstallDir
    Push $0
    Push $1
    Push $2
    StrCpy $KswDirAllowed 0
    System::Call 'kernel32::GetFullPathNameW(w "$INSTDIR", i ${NSIS_MAX_STRLEN}, w .r0, p 0) i .r1'
    ${If} $1 > 0
      StrCpy $KswFullDir $0
      StrLen $1 "@CPACK_KSW_INSTALL_ROOT@"
      StrCpy $2 $KswFullDir $1
      ; StrCmp, and so ==, ignores letter case, as the file system does.
      ${If} $2 == "@CPACK_KSW_INSTALL_ROOT@"
        StrCpy $2 $KswFullDir "" $1
        ${If} $2 != ""
          StrCpy $KswDirAllowed 1
        ${EndIf}
      ${EndIf}
    ${EndIf}
    Pop $2
    Pop $1
    Pop $0
  FunctionEnd
  Function .onVerifyInstDir
    Call KswCheckInstallDir
    ${If} $KswDirAllowed != 1
      Abort
    ${EndIf}
  FunctionEnd
  !macro KSW_REFUSE_FOREIGN_FOLDER
    Call KswCheckInstallDir
    ${If} $KswDirAllowed != 1
      MessageBox MB_OK|MB_ICONSTOP "@KSW_FOLDER_TEXT@" /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
  !macroend
]=])
# Signing: with KSW_NSIS_SIGN_COMMAND set (e.g. `osslsigncode sign -pkcs12 key.p12 -in "%1"
# -out "%1.signed" && mv "%1.signed" "%1"`), makensis runs it on the finished installer and on
# the uninstaller before it is packed inside, so both carry the signature.
if(NOT CPACK_KSW_SIGN_COMMAND STREQUAL "")
  string(APPEND KSW_DEFINES "  !finalize '@CPACK_KSW_SIGN_COMMAND@'\n")
  string(APPEND KSW_DEFINES "  !uninstfinalize '@CPACK_KSW_SIGN_COMMAND@'\n")
endif()
string(CONFIGURE "${KSW_DEFINES}" CPACK_NSIS_DEFINES @ONLY)

set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS
    "!insertmacro KSW_REFUSE_FOREIGN_FOLDER\n  !insertmacro KSW_END_RUNNING_COPY")
# The Startup entry: the program runs at every user's logon (the installer runs for all users).
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS
    "CreateShortCut \"$SMSTARTUP\\${KSW_DISPLAY}.lnk\" \"$INSTDIR\\${KSW_EXE}\" \"\" \"$INSTDIR\\${KSW_EXE}\" -${KSW_ICON_ID}")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS
    "!insertmacro KSW_END_RUNNING_COPY\n  Delete \"$SMSTARTUP\\${KSW_DISPLAY}.lnk\"")
set(CPACK_NSIS_CREATE_ICONS_EXTRA
    "  CreateShortCut \"$SMPROGRAMS\\$STARTMENU_FOLDER\\${KSW_DISPLAY}.lnk\" \"$INSTDIR\\${KSW_EXE}\" \"\" \"$INSTDIR\\${KSW_EXE}\" -${KSW_ICON_ID}")
set(CPACK_NSIS_DELETE_ICONS_EXTRA "  Delete \"$SMPROGRAMS\\$MUI_TEMP\\${KSW_DISPLAY}.lnk\"")
if(KSW_NSIS_PRODUCT STREQUAL "dravmino" AND NOT CPACK_NSIS_MANUAL_SHIPPED STREQUAL "")
  string(APPEND CPACK_NSIS_CREATE_ICONS_EXTRA
         "\n  CreateShortCut \"$SMPROGRAMS\\$STARTMENU_FOLDER\\ユーザーズマニュアル.lnk\" \"$INSTDIR\\ユーザーズマニュアル.pdf\"")
  string(APPEND CPACK_NSIS_DELETE_ICONS_EXTRA
         "\n  Delete \"$SMPROGRAMS\\$MUI_TEMP\\ユーザーズマニュアル.lnk\"")
endif()
