#include "ui/StatusLayout.h"

#include <algorithm>

StatusLayout StatusWindowLayout(PixelSize picture, PixelSize led, PixelSize mark) {
  StatusLayout layout;
  const int pictureX = DluToPixels(kPictureDluX);
  const int pictureY = DluToPixels(kPictureDluY);
  layout.picture = {pictureX, pictureY, picture.width, picture.height};
  layout.client.width =
      std::max(DluToPixels(kStatusClientDlu), pictureX + picture.width + pictureX);
  layout.client.height =
      std::max(DluToPixels(kStatusClientDlu), pictureY + picture.height + pictureY);
  layout.okButton = {DluToPixels(kOkButtonDluX), DluToPixels(kOkButtonDluY),
                     DluToPixels(kOkButtonDluWidth), DluToPixels(kOkButtonDluHeight)};
  for (int i = 0; i < kLedCount; ++i) {
    layout.leds[i] = {DluToPixels(kLedDluX[i]), DluToPixels(kLedDluY), led.width, led.height};
  }
  layout.connectedMark = {DluToPixels(kMarkDluX), DluToPixels(kMarkDluY), mark.width, mark.height};
  return layout;
}
