// The status window's template in dialog units: the one place for its numbers. Plain
// preprocessor lines only, because the Windows resource script lays the dialog out from them
// and ui/StatusLayout.h turns them into the pixels of the platforms that lay the panel out
// themselves.
#pragma once

// The client area (width and height).
#define KSW_STATUS_CLIENT 116
// The picture: its place and the frame it fills.
#define KSW_STATUS_PICTURE_X 4
#define KSW_STATUS_PICTURE_Y 4
#define KSW_STATUS_PICTURE_SIZE 108
// The switch lamps, one per input, on one row; the frame each is given.
#define KSW_STATUS_LED1_X 24
#define KSW_STATUS_LED2_X 39
#define KSW_STATUS_LED3_X 53
#define KSW_STATUS_LED4_X 68
#define KSW_STATUS_LED5_X 83
#define KSW_STATUS_LED_Y 72
#define KSW_STATUS_LED_SIZE 10
// The connection mark.
#define KSW_STATUS_MARK_X 99
#define KSW_STATUS_MARK_Y 14
#define KSW_STATUS_MARK_WIDTH 4
#define KSW_STATUS_MARK_HEIGHT 5
// The OK button.
#define KSW_STATUS_OK_X 37
#define KSW_STATUS_OK_Y 88
#define KSW_STATUS_OK_WIDTH 42
#define KSW_STATUS_OK_HEIGHT 15
