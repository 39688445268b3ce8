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
# Installing over an installed version runs its uninstaller first (KswPrepare below, after the
# folder check; not CPack's own, which runs it before the folder is known).
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL OFF)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)

set(KSW_FOLDER_TEXT
    "インストール先は ${CPACK_KSW_INSTALL_ROOT} の中のフォルダーにしてください。ほかの場所では、ほかのユーザーがプログラムを置き換えられるため、インストールしません。")
set(KSW_OLD_NOT_REMOVED_TEXT
    "インストール済みの${KSW_DISPLAY}を削除できませんでした。何も変更せずに終了します。")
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
# user replace either, or plant a DLL beside them.
#
# KswCheckFolder compares whole folder names: a name made only of dots ("..") is refused
# before anything resolves it; the folder is then made absolute (GetFullPathNameW), trailing
# backslashes are dropped from it and from the program-files folder, and it must be that
# folder, a backslash and at least one more name ("Program FilesEvil" is not inside "Program
# Files"); letter case does not matter (StrCmp, and so ==, ignores it, as the file system
# does). The directory page keeps Next disabled for any other folder.
#
# KswPrepare, the installer's first section, runs before anything is written: it refuses a
# folder given with /D= (exit code 2: nothing installed, nothing removed, no folder made),
# ends a running copy, and only then runs the installed version's uninstaller, so that files
# that the new version no longer carries do not stay. An installed version whose folder fails
# the same check (an older installer may have put it anywhere) is not run: a user could have
# replaced that uninstaller, and it would run elevated; the new registration replaces its own.
string(APPEND KSW_DEFINES [=[
  Var KswFullDir
  Var KswDirAllowed
  ; Drops the backslashes at the end of the path in `Path` (uses $2).
  !macro KSW_DROP_TRAILING_BACKSLASHES Path
    ${Do}
      StrCpy $2 ${Path} 1 -1
      ${If} $2 != "\"
        ${ExitDo}
      ${EndIf}
      StrCpy ${Path} ${Path} -1
    ${Loop}
  !macroend
  ; The folder on the stack: $KswDirAllowed 1 when it lies inside the program-files folder,
  ; $KswFullDir its absolute form.
  Function KswCheckFolder
    Exch $0
    Push $1
    Push $2
    Push $3
    Push $4
    StrCpy $KswDirAllowed 0
    StrCpy $KswFullDir ""
    ; Refuse a name of dots only, 2 or more: "\..\" and "/../" steps, wherever they are.
    ; $4 holds the dots of the name so far, or "x" once it has another character.
    StrCpy $3 0
    StrCpy $4 ""
    ${Do}
      StrCpy $2 $0 1 $3
      ${If} $2 == "\"
      ${OrIf} $2 == "/"
      ${OrIf} $2 == ""
        StrLen $1 $4
        ${If} $4 != "x"
        ${AndIf} $1 >= 2
          Goto ksw_check_done
        ${EndIf}
        StrCpy $4 ""
      ${ElseIf} $2 == "."
        ${If} $4 != "x"
          StrCpy $4 "$4."
        ${EndIf}
      ${Else}
        StrCpy $4 "x"
      ${EndIf}
      IntOp $3 $3 + 1
    ${LoopUntil} $2 == ""
    System::Call 'kernel32::GetFullPathNameW(w r0, i ${NSIS_MAX_STRLEN}, w .r1, p 0) i .r2'
    ${If} $2 = 0
      Goto ksw_check_done
    ${EndIf}
    !insertmacro KSW_DROP_TRAILING_BACKSLASHES $1
    StrCpy $KswFullDir $1
    StrCpy $3 "@CPACK_KSW_INSTALL_ROOT@"
    !insertmacro KSW_DROP_TRAILING_BACKSLASHES $3
    StrLen $4 $3
    StrCpy $2 $1 $4
    ${If} $2 == $3
      StrCpy $2 $1 1 $4
      IntOp $4 $4 + 1
      StrCpy $1 $1 1 $4
      ${If} $2 == "\"
      ${AndIf} $1 != ""
      ${AndIf} $1 != "\"
        StrCpy $KswDirAllowed 1
      ${EndIf}
    ${EndIf}
    ksw_check_done:
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Pop $0
  FunctionEnd
  Function .onVerifyInstDir
    Push $INSTDIR
    Call KswCheckFolder
    ${If} $KswDirAllowed != 1
      Abort
    ${EndIf}
  FunctionEnd

  Section "-KswPrepare"
    Push $INSTDIR
    Call KswCheckFolder
    ${If} $KswDirAllowed != 1
      MessageBox MB_OK|MB_ICONSTOP "@KSW_FOLDER_TEXT@" /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
    StrCpy $INSTDIR $KswFullDir
    !insertmacro KSW_END_RUNNING_COPY
    ReadRegStr $0 HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\@KSW_KEY@" "UninstallString"
    ${If} $0 != ""
      ; "<folder>\Uninstall.exe", quoted.
      StrCpy $1 $0 1
      ${If} $1 == '"'
        StrCpy $0 $0 "" 1
        StrCpy $0 $0 -1
      ${EndIf}
      StrCpy $1 $0 -14
      Push $1
      Call KswCheckFolder
      ${If} $KswDirAllowed == 1
      ${AndIf} ${FileExists} "$1\Uninstall.exe"
        ClearErrors
        ; Run in place (_?=) and waited for; it leaves itself and its folder behind.
        ExecWait '"$1\Uninstall.exe" /S _?=$1' $2
        ${If} ${Errors}
        ${OrIf} $2 != 0
          MessageBox MB_OK|MB_ICONSTOP "@KSW_OLD_NOT_REMOVED_TEXT@" /SD IDOK
          SetErrorLevel 2
          Quit
        ${EndIf}
        Delete "$1\Uninstall.exe"
        RMDir "$1"
      ${EndIf}
    ${EndIf}
  SectionEnd
]=])
# Signing: with KSW_NSIS_SIGN_COMMAND set (e.g. `osslsigncode sign -pkcs12 key.p12 -in "%1"
# -out "%1.signed" && mv "%1.signed" "%1"`), makensis runs it on the finished installer and on
# the uninstaller before it is packed inside, so both carry the signature.
if(NOT CPACK_KSW_SIGN_COMMAND STREQUAL "")
  string(APPEND KSW_DEFINES "  !finalize '@CPACK_KSW_SIGN_COMMAND@'\n")
  string(APPEND KSW_DEFINES "  !uninstfinalize '@CPACK_KSW_SIGN_COMMAND@'\n")
endif()
string(CONFIGURE "${KSW_DEFINES}" CPACK_NSIS_DEFINES @ONLY)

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
