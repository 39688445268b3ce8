#pragma once

#include <array>

#include "ui/StatusRefresh.h"

// The status window's controls in pixels, for platforms that lay the panel out themselves.
//
// The template is given in dialog units of a 12-point dialog font; the artwork is drawn for
// 2 pixels per unit in both directions. Bitmap controls show their image at the image's own
// pixel size with its top-left corner at the control's position, so their rectangles take the
// image sizes, not the template sizes.
inline constexpr int kPixelsPerDialogUnit = 2;

// Template values, in dialog units.
inline constexpr int kStatusClientDlu = 116;  // width and height
inline constexpr int kPictureDluX = 4;
inline constexpr int kPictureDluY = 4;
inline constexpr std::array<int, kLedCount> kLedDluX = {24, 39, 53, 68, 83};
inline constexpr int kLedDluY = 72;
inline constexpr int kMarkDluX = 99;
inline constexpr int kMarkDluY = 14;
inline constexpr int kOkButtonDluX = 37;
inline constexpr int kOkButtonDluY = 88;
inline constexpr int kOkButtonDluWidth = 42;
inline constexpr int kOkButtonDluHeight = 15;

constexpr int DluToPixels(int dialogUnits) { return dialogUnits * kPixelsPerDialogUnit; }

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

// The panel for images of the given pixel sizes. The template's client area (232 x 232 px) is
// smaller than the picture it frames (244 px wide at x 8), so the client grows wherever the
// picture would be cut, keeping the picture's offset as the margin on the far side too; it
// never shrinks below the template's size.
StatusLayout StatusWindowLayout(PixelSize picture, PixelSize led, PixelSize mark);
