#pragma once

#include <array>

#include "ui/StatusRefresh.h"
#include "ui/StatusTemplate.h"

// The status window's controls in pixels, for platforms that lay the panel out themselves.
//
// The template is given in dialog units of a 12-point "MS UI Gothic" dialog, whose base units
// are 9 x 16 pixels: a unit is 2.25 pixels across and 2 down (the 244 x 216 picture fills its
// 108 x 108 unit frame that way), rounded like the dialog manager's MulDiv. The artwork is
// drawn for these. Bitmap controls show their image at the image's own pixel size with its
// top-left corner at the control's position, so their rectangles take the image sizes, not the
// template sizes.
inline constexpr int kDialogBaseUnitX = 9;
inline constexpr int kDialogBaseUnitY = 16;

// Template values, in dialog units (ui/StatusTemplate.h, which the resource script reads too).
inline constexpr int kStatusClientDlu = KSW_STATUS_CLIENT;  // width and height
inline constexpr int kPictureDluX = KSW_STATUS_PICTURE_X;
inline constexpr int kPictureDluY = KSW_STATUS_PICTURE_Y;
inline constexpr std::array<int, kLedCount> kLedDluX = {
    KSW_STATUS_LED1_X, KSW_STATUS_LED2_X, KSW_STATUS_LED3_X, KSW_STATUS_LED4_X, KSW_STATUS_LED5_X};
inline constexpr int kLedDluY = KSW_STATUS_LED_Y;
inline constexpr int kMarkDluX = KSW_STATUS_MARK_X;
inline constexpr int kMarkDluY = KSW_STATUS_MARK_Y;
inline constexpr int kOkButtonDluX = KSW_STATUS_OK_X;
inline constexpr int kOkButtonDluY = KSW_STATUS_OK_Y;
inline constexpr int kOkButtonDluWidth = KSW_STATUS_OK_WIDTH;
inline constexpr int kOkButtonDluHeight = KSW_STATUS_OK_HEIGHT;

// Horizontal and vertical dialog units to pixels, rounded to the nearest pixel.
constexpr int DluToPixelsX(int dialogUnits) { return (dialogUnits * kDialogBaseUnitX * 2 + 4) / 8; }
constexpr int DluToPixelsY(int dialogUnits) {
  return (dialogUnits * kDialogBaseUnitY * 2 + 8) / 16;
}

struct PixelSize {
  int width = 0;
  int height = 0;
};

struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

struct StatusLayout {
  PixelSize client;
  PixelRect picture;
  PixelRect okButton;
  std::array<PixelRect, kLedCount> leds;  // entry i shows switch input i
  PixelRect connectedMark;
};

// The panel for images of the given pixel sizes. The client area is the template's (261 x 232
// px), grown where the picture would be cut or would touch the far edge, so that the picture's
// offset is its margin on the far side too; it never shrinks below the template's size.
StatusLayout StatusWindowLayout(PixelSize picture, PixelSize led, PixelSize mark);
