// The status window as the screen shows it, at normal and at double scale: the picture on
// screen is the artwork drawn for that scale pixel for pixel (not a smeared enlargement), at the
// same place in layout pixels; and the window's class is the one the launchers name in
// StartupWMClass, so the desktop ties the window to its launcher.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/linux/setup/DesktopEntries.h"
#include "tests/support/x11/X11Driver.h"
#include "tests/support/Process.h"
#include "ui/StatusLayout.h"

using namespace std::chrono_literals;

namespace {

struct ScaleCase {
  int scale;
  const char* artwork;  // the picture drawn for that scale
};
void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.scale << "x"; }

class StatusWindowOnScreen : public ::testing::TestWithParam<ScaleCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(m_x.Connected()) << "no X display in DISPLAY"; }
  X11Driver m_x;
  TempDir m_runtime;
};

std::string CommandOutput(const std::vector<std::string>& argv) {
  ChildProcess::Options options;
  options.argv = argv;
  ChildProcess child(options);
  child.WaitExit(20s);
  return child.Output();
}

TEST_P(StatusWindowOnScreen, ShowsThePictureDrawnForTheScaleAndTheLaunchersWindowClass) {
  const int k = GetParam().scale;
  const std::string title = "ポルカリンクスUSB ユーティリティ";
  ChildProcess::Options options;
  options.argv = {NativeBinDir() + "/korvelanix.exe", "--show"};
  options.env = {{"XDG_RUNTIME_DIR", m_runtime.Path()},
                 {"QT_SCALE_FACTOR", std::to_string(k)},
                 {"QT_AUTO_SCREEN_SCALE_FACTOR", "0"}};
  options.unsetEnv = {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "QT_SCREEN_SCALE_FACTORS"};
  ChildProcess program(options);

  std::optional<WindowInfo> window;
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const WindowInfo& w : m_x.MappedTopLevelsOf(program.Pid())) {
          if (w.name == title) window = w;
        }
        return window.has_value();
      },
      10s))
      << program.Output();

  // The window's class as the desktop reads it, and the launcher's promise.
  const std::string wmClass =
      CommandOutput({"/usr/bin/xprop", "-id", std::to_string(window->id), "WM_CLASS"});
  // The instance is the file name, which the launcher's StartupWMClass names; the class is the
  // application name, which is the product's display name (the tray item's title comes from it).
  // (xprop shows the class's non-ASCII bytes escaped.)
  EXPECT_NE(wmClass.find("= \"korvelanix.exe\", \"\\343"), std::string::npos) << wmClass;
  EXPECT_NE(DesktopEntryText(ProductVariant::Korvelanix, DesktopEntryKind::kLauncher, "k")
                .find("\nStartupWMClass=korvelanix.exe\n"),
            std::string::npos);

  const std::string shot = ArtifactDir() + "/status-window-" + std::to_string(k) + "x.png";
  // The window may be mapped a moment before its first paint: take the picture once it shows.
  const QImage art(
      QString::fromStdString(std::string(KSW_SOURCE_DIR) + "/artwork/" + GetParam().artwork));
  ASSERT_FALSE(art.isNull());
  const StatusLayout layout = StatusWindowLayout({244, 216}, {22, 20}, {10, 10});
  const int x0 = layout.picture.x * k;
  const int y0 = layout.picture.y * k;
  // Everything above the OK button; the lamps and the mark are hidden while not connected.
  const int rows = (layout.okButton.y - layout.picture.y) * k;
  ASSERT_EQ(art.width(), 244 * k);
  int differing = 0;
  int compared = 0;
  WaitUntil(
      [&] {
        if (!X11Driver::Screenshot(window->id, shot)) return false;
        const QImage screen =
            QImage(QString::fromStdString(shot)).convertToFormat(QImage::Format_RGB32);
        if (screen.width() < x0 + art.width() || screen.height() < y0 + rows) return false;
        differing = 0;
        compared = 0;
        for (int y = 0; y < rows; ++y) {
          for (int x = 0; x < art.width(); ++x) {
            const QColor a = art.pixelColor(x, y);
            const QColor s = screen.pixelColor(x0 + x, y0 + y);
            ++compared;
            if (std::abs(a.red() - s.red()) > 8 || std::abs(a.green() - s.green()) > 8 ||
                std::abs(a.blue() - s.blue()) > 8) {
              ++differing;
            }
          }
        }
        return differing == 0;
      },
      5s);
  EXPECT_GT(compared, 0) << "no screenshot of the window at " << shot;
  EXPECT_EQ(differing, 0) << "of " << compared << " pixels (screenshot " << shot << ")";
}

INSTANTIATE_TEST_SUITE_P(Scales, StatusWindowOnScreen,
                         ::testing::Values(ScaleCase{1, "bitmap_138.png"},
                                           ScaleCase{2, "bitmap_138@2x.png"}));

}  // namespace
