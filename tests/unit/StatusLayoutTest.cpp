#include "ui/StatusLayout.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/Variant.h"

namespace {

// Width and height from a PNG file's header chunk.
PixelSize PngSize(int bitmapId) {
  const std::string path =
      std::string(KSW_SOURCE_DIR) + "/artwork/bitmap_" + std::to_string(bitmapId) + ".png";
  std::ifstream in(path, std::ios::binary);
  unsigned char header[24] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  EXPECT_TRUE(in.good()) << path;
  auto be32 = [&](int at) {
    return (header[at] << 24) | (header[at + 1] << 16) | (header[at + 2] << 8) | header[at + 3];
  };
  return {be32(16), be32(20)};
}

bool Inside(const PixelRect& inner, const PixelRect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y &&
         inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

PixelRect RelativeTo(const PixelRect& r, const PixelRect& origin) {
  return {r.x - origin.x, r.y - origin.y, r.width, r.height};
}

// The images as drawn: the lit lamps and the mark must land on the lamp circles and the dot
// painted into both pictures, whose places the artwork fixes in picture pixels.
TEST(StatusWindowLayout, ImagesLandOnThePaintedLampsOfBothPictures) {
  const PixelSize led = PngSize(IDB_LED_ON);
  for (int markId : {IDB_KORVELANIX_MARK, IDB_DRAVMINO_MARK}) {
    for (int pictureId : {IDB_KORVELANIX_PICTURE, IDB_DRAVMINO_PICTURE}) {
      SCOPED_TRACE(pictureId);
      const StatusLayout layout = StatusWindowLayout(PngSize(pictureId), led, PngSize(markId));
      const int paintedLampX[kLedCount] = {45, 79, 110, 144, 178};
      for (int i = 0; i < kLedCount; ++i) {
        EXPECT_EQ(RelativeTo(layout.leds[i], layout.picture),
                  (PixelRect{paintedLampX[i], 136, 22, 20}))
            << "LED " << i;
      }
      EXPECT_EQ(RelativeTo(layout.connectedMark, layout.picture), (PixelRect{214, 20, 10, 10}));
      // The real button covers the one painted at picture x 74..168, y 168..197.
      EXPECT_EQ(RelativeTo(layout.okButton, layout.picture), (PixelRect{74, 168, 95, 30}));
    }
  }
}

TEST(StatusWindowLayout, ClientHoldsTheWholePictureWithEqualMargins) {
  const StatusLayout layout = StatusWindowLayout({244, 216}, {22, 20}, {10, 10});
  const PixelRect client{0, 0, layout.client.width, layout.client.height};
  EXPECT_TRUE(Inside(layout.picture, client));
  EXPECT_EQ(layout.picture.x, client.width - (layout.picture.x + layout.picture.width));
  // The template's 232 px height already holds the picture with the same margin.
  EXPECT_EQ(layout.client.height, 232);
  for (const PixelRect& led : layout.leds) EXPECT_TRUE(Inside(led, layout.picture));
  EXPECT_TRUE(Inside(layout.connectedMark, layout.picture));
  EXPECT_TRUE(Inside(layout.okButton, layout.picture));
}

TEST(StatusWindowLayout, ClientNeverShrinksBelowTheTemplate) {
  const StatusLayout layout = StatusWindowLayout({100, 80}, {22, 20}, {10, 10});
  EXPECT_EQ(layout.client.width, 261);
  EXPECT_EQ(layout.client.height, 232);
  EXPECT_EQ(layout.picture, (PixelRect{9, 8, 100, 80}));
}

}  // namespace
