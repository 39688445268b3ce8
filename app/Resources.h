// Resource numbers and the texts a person reads that both platforms share: the one place for
// each. Plain preprocessor lines only, because the Windows resource script includes this file
// as well as the C++ code. The Linux
// build uses the same numbers to find its image files (artwork/icon_<n>.ico and
// artwork/bitmap_<n>.bmp).
//
// To change an icon or picture: replace its file in artwork/ (the number stays). To change a
// text of the menu, the About box, the status window's lamps, the tray tips, the exit
// question, the desktop's notices or the shared memory's errors: change it here; both
// platforms and the tests pick it up. What differs between the two products is in
// app/Variant.cpp; the lines of the program's log are in docs/log.md and their code.
//
// Texts are UTF-8 narrow literals; C++ code takes them as UTF-16 through KSW_U16.
#pragma once

#define KSW_U16_(text) u##text
#define KSW_U16(text) KSW_U16_(text)

// Dialog templates.
#define IDD_ABOUTBOX 100
#define IDD_STATUS 102

// Status window controls.
#define IDC_HIDE 1006
#define IDC_LED1 1007
#define IDC_LED2 1008
#define IDC_LED3 1009
#define IDC_LED4 1010
#define IDC_LED5 1011
#define IDC_CONNECTED_MARK 1017
#define IDC_PICTURE 1019

// About box controls.
#define IDC_ABOUT_WEB 1021
#define IDC_ABOUT_NOTICE 1022
#define IDC_ABOUT_VERSION 2020
#define IDC_ABOUT_PRODUCT 2021
#define IDC_ABOUT_ICON 2022

// The tray menu's commands (the menu itself: TrayMenuItems, ui/TrayCommands.h).
#define ID_MENU_MANUAL 2023
#define ID_MENU_ABOUT 2024
#define ID_MENU_TEST 2025
#define ID_MENU_EXIT 2026
// The profiles' radio items: ID_MENU_PROFILE_FIRST + the profile's place (kMaxMenuProfiles).
#define ID_MENU_PROFILE_FIRST 2100

// Icons (artwork/icon_<n>.ico).
#define IDI_DRAVMINO_CONNECTED 134
#define IDI_KORVELANIX_APP 135
#define IDI_KORVELANIX_CONNECTED 136
#define IDI_KORVELANIX_DISCONNECTED 140
#define IDI_DRAVMINO_DISCONNECTED 141
#define IDI_DRAVMINO_APP 143

// Bitmaps (artwork/bitmap_<n>.bmp).
#define IDB_LED_ON 131
#define IDB_KORVELANIX_MARK 133
#define IDB_KORVELANIX_PICTURE 138
#define IDB_DRAVMINO_MARK 139
#define IDB_DRAVMINO_PICTURE 142

// The About box's template texts, which the second product shows as they stand.
#define KSW_TEXT_ABOUT_CAPTION "バージョン情報 - ポルカリンクスUSB ユーティリティ"
#define KSW_TEXT_ABOUT_PRODUCT "ポルカリンクスUSB"
#define KSW_TEXT_ABOUT_VERSION "ユーティリティ Ver 3.1"
#define KSW_TEXT_ABOUT_NOTICE "(C) 2026 Switch Utility Project"
#define KSW_TEXT_ABOUT_WEB "www.sup.example"

// The status window's template caption and the buttons' text.
#define KSW_TEXT_STATUS_CAPTION "ルミストライダ ユーティリティ"
#define KSW_TEXT_OK "OK"

// The status window's lamps as assistive technology names them (given at run time, never
// drawn): the switch lamps are this word and the switch's number ("スイッチ1"), the
// connection mark is the connection lamp; a lamp's state is on or off (the connection lamp's
// state texts are the tray tips, ui/TrayCommands.h).
#define KSW_TEXT_LAMP_SWITCH "スイッチ"
#define KSW_TEXT_LAMP_CONNECTION "接続状態"
#define KSW_TEXT_LAMP_ON "オン"
#define KSW_TEXT_LAMP_OFF "オフ"

// The tray menu's items.
#define KSW_TEXT_MENU_ABOUT "バージョン情報"
#define KSW_TEXT_MENU_TEST "動作テスト"
#define KSW_TEXT_MENU_MANUAL "オンラインマニュアル"
#define KSW_TEXT_MENU_EXIT "終了"

// The tray icon's tips, which are also the connection lamp's state for assistive technology.
#define KSW_TEXT_TIP_CONNECTED "USBスイッチ動作中"
#define KSW_TEXT_TIP_DISCONNECTED "USBスイッチは接続されていません。"

// The exit question (one %s: the display name). Windows says that a restart brings the
// switches back; Linux says what is true there, the next login with autostart on.
#define KSW_TEXT_EXIT_PROMPT                                                             \
  "%sを終了するとスイッチが使えなくなりますがいいですか？\r\n" \
  "ここで終了しても、Windowsを再起動すると使えるようになります。"
#define KSW_TEXT_EXIT_PROMPT_LOGIN                                                       \
  "%sを終了するとスイッチが使えなくなりますがいいですか？\r\n" \
  "ここで終了しても、自動起動がオンならログインし直すと使えるようになります。"

// The user manual's file name, beside the program.
#define KSW_TEXT_MANUAL_FILE "ユーザーズマニュアル.pdf"

// The shared block's error box.
#define KSW_TEXT_SHARED_MEMORY_CAPTION "共有メモリーエラー"
#define KSW_TEXT_CREATE_MAPPING_FAILED "CreateFileMapping に失敗しました"
#define KSW_TEXT_MAP_VIEW_FAILED "MapViewOfFile に失敗しました"

// The desktop's notices. Those that name a command take it between their two halves.
#define KSW_TEXT_NOTICE_NO_PERMISSION_BEFORE \
  "USBスイッチは接続されていますが、このユーザーには開く権限がありません。端末で「sudo "
#define KSW_TEXT_NOTICE_NO_PERMISSION_AFTER " --setup」を一度実行してください。"
#define KSW_TEXT_NOTICE_BUSY \
  "USBスイッチは別のプログラムが使用中です。そのプログラムを終了すると、自動で接続します。"
#define KSW_TEXT_NOTICE_UNANSWERED "USBスイッチが応答しません。いったん抜いて、差し直してください。"
#define KSW_TEXT_NOTICE_NO_TRAY_BEFORE                                                                                             \
  "このデスクトップには通知領域（システムトレイ）がないため、アイコンを表示できません。" \
  "通知領域を追加するか、端末で「"
#define KSW_TEXT_NOTICE_NO_TRAY_AFTER " --show」を実行して動作テスト画面を開いてください。"
// Followed by the backend's reason, which says how to enable it.
#define KSW_TEXT_NOTICE_KEYS_UNAVAILABLE "スイッチをキーやクリックとして送れません。"
