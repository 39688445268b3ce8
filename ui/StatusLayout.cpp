/*
 * Converts the dialog-unit template to pixels and combines it with the image sizes passed in; only
 * the client area adapts to the picture, while the control positions stay fixed.
 */
#include "ui/StatusLayout.h"

#include <algorithm>

StatusLayout StatusWindowLayout(PixelSize picture, PixelSize led, PixelSize mark) {
  StatusLayout layout;
  const int pictureX = DluToPixelsX(kPictureDluX);
  const int pictureY = DluToPixelsY(kPictureDluY);
  layout.picture = {pictureX, pictureY, picture.width, picture.height};
  // A picture 244 wide at x = 9 needs 9 + 244 + 9 = 262, one more than the template's 261.
  layout.client.width =
      std::max(DluToPixelsX(kStatusClientDlu), pictureX + picture.width + pictureX);
  layout.client.height =
      std::max(DluToPixelsY(kStatusClientDlu), pictureY + picture.height + pictureY);
  layout.okButton = {DluToPixelsX(kOkButtonDluX), DluToPixelsY(kOkButtonDluY),
                     DluToPixelsX(kOkButtonDluWidth), DluToPixelsY(kOkButtonDluHeight)};
  for (int i = 0; i < kLedCount; ++i) {
    layout.leds[i] = {DluToPixelsX(kLedDluX[i]), DluToPixelsY(kLedDluY), led.width, led.height};
  }
  layout.connectedMark = {DluToPixelsX(kMarkDluX), DluToPixelsY(kMarkDluY), mark.width,
                          mark.height};
  return layout;
}
