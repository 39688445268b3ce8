// Resource and control numbers of the Windows program. Shared by the resource script and the
// window classes; the numbers that the portable code also knows (icons, bitmaps, menu and
// command ids, About controls) must stay equal to those in app/Variant.h and ui/*.h, which
// a unit test checks.
#pragma once

// Dialog templates.
#define IDD_ABOUTBOX 100
#define IDD_STATUS 102

// Status window controls.
#define IDC_HIDE_BUTTON 1006
#define IDC_LED1 1007
#define IDC_LED2 1008
#define IDC_LED3 1009
#define IDC_LED4 1010
#define IDC_LED5 1011
#define IDC_CONNECTED_MARK 1017
#define IDC_PICTURE 1019

// About box controls.
#define IDC_ABOUT_WEB_TEXT 1021
#define IDC_ABOUT_NOTICE_TEXT 1022
#define IDC_ABOUT_VERSION_TEXT 2020
#define IDC_ABOUT_PRODUCT_TEXT 2021
#define IDC_ABOUT_ICON_CONTROL 2022

// Menu.
#define IDR_TRAY_MENU_RES 137
#define ID_MENU_MANUAL_CMD 2023
#define ID_MENU_ABOUT_CMD 2024
#define ID_MENU_TEST_CMD 2025
#define ID_MENU_EXIT_CMD 2026

// Icons.
#define IDI_DRAVMINO_CONNECTED_RES 134
#define IDI_KORVELANIX_APP_RES 135
#define IDI_KORVELANIX_CONNECTED_RES 136
#define IDI_KORVELANIX_DISCONNECTED_RES 140
#define IDI_DRAVMINO_DISCONNECTED_RES 141
#define IDI_DRAVMINO_APP_RES 143

// Bitmaps.
#define IDB_LED_ON_RES 131
#define IDB_KORVELANIX_MARK_RES 133
#define IDB_KORVELANIX_PICTURE_RES 138
#define IDB_DRAVMINO_MARK_RES 139
#define IDB_DRAVMINO_PICTURE_RES 142
