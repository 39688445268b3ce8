// The whole road of a switch press through the real program, from an emulated switch box
// (umockdev) to the status window's lamps and the tray icon, seen through the X server.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QString>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>

#include "tests/qtui/BoxProducts.h"
#include "tests/support/x11/X11Driver.h"
#include "tests/support/Process.h"
#include "tests/support/usb/EmulatedSwitchBox.h"
#include "ui/StatusLayout.h"

using namespace std::chrono_literals;

namespace {

QImage Shot(XWindowId window, const std::string& path) {
  if (!X11Driver::Screenshot(window, path)) return {};
  return QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
}

bool Green(QColor c) { return c.green() > 150 && c.red() < 120 && c.blue() < 120; }
bool Grey(QColor c) { return c.saturation() < 40; }

// Lamp i's centre and the mark's centre in the status window, where the panel's layout puts
// them for the artwork's image sizes.
const StatusLayout kLayout = StatusWindowLayout({244, 216}, {22, 20}, {10, 10});
QColor LampPixel(const QImage& panel, int i) {
  return panel.pixelColor(kLayout.leds[i].x + 11, kLayout.leds[i].y + 10);
}
QColor MarkPixel(const QImage& panel) {
  return panel.pixelColor(kLayout.connectedMark.x + 5, kLayout.connectedMark.y + 5);
}

std::string DescribeWindows(X11Driver& x, pid_t pid) {
  std::string text = "windows:";
  for (const WindowInfo& w : x.WindowsOf(pid)) {
    text += " [" + w.name + " " + std::to_string(w.width) + "x" + std::to_string(w.height) + "+" +
            std::to_string(w.x) + "+" + std::to_string(w.y) + (w.viewable ? " mapped" : "") + "]";
  }
  return text;
}

class DataPath : public ::testing::TestWithParam<BoxProductCase> {};

TEST_P(DataPath, PressesLightTheLampsAndTheIconFollowsPlugAndUnplug) {
  X11Driver x;
  ASSERT_TRUE(x.Connected()) << "no X display in DISPLAY";
  TrayHost tray;
  TempDir runtime;
  UsbTestbed testbed;
  EmulatedSwitchBox box(testbed, {GetParam().interfaceGuid});
  const std::string artifacts = ArtifactDir() + "/data-path-" + GetParam().program;

  // Present from the start, as the emulated bus announces boxes to programs already running
  // only on a replug.
  box.Plug();
  ChildProcess::Options options;
  options.argv = {NativeBinDir() + "/" + GetParam().program};
  options.env = testbed.ChildEnvironment();
  options.env.emplace_back("XDG_RUNTIME_DIR", runtime.Path());
  options.unsetEnv = {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};
  ChildProcess program(options);

  // The first worker opens the box; the icon changes to the connected image in place at the
  // next tick.
  ASSERT_TRUE(WaitUntil([&] { return box.ReadPending(); }, 10s)) << program.Output();
  std::optional<WindowInfo> icon = x.PlacedTrayIconOf(program.Pid(), tray, 10s);
  ASSERT_TRUE(icon.has_value()) << program.Output();

  // The operation test item of the menu brings the window up.
  X11Driver::Xdo({"mousemove", std::to_string(icon->x + icon->width / 2),
                  std::to_string(icon->y + icon->height / 2), "mousedown", "3"});
  std::optional<WindowInfo> menu;
  WaitUntil(
      [&] {
        for (const WindowInfo& w : x.MappedTopLevelsOf(program.Pid())) menu = w;
        return menu.has_value();
      },
      5s);
  X11Driver::Xdo({"mouseup", "3"});
  ASSERT_TRUE(menu.has_value()) << "no menu";
  const int items = std::string(GetParam().program) == "dravmino.exe" ? 4 : 3;
  X11Driver::Click(menu->x + menu->width / 3, menu->y + menu->height * 3 / (2 * items), 1);
  std::optional<WindowInfo> window;
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const WindowInfo& w : x.MappedTopLevelsOf(program.Pid())) {
          if (w.name == GetParam().displayName) window = w;
        }
        return window.has_value();
      },
      5s))
      << program.Output() << DescribeWindows(x, program.Pid());

  // Connected: the mark shows.
  QImage panel;
  EXPECT_TRUE(WaitUntil(
      [&] {
        panel = Shot(window->id, artifacts + "-panel.png");
        return !panel.isNull() && !Grey(MarkPixel(panel));
      },
      5s));
  // The icon changed in the same tick as the mark; once the program has handled everything
  // up to now, its repaint has reached the server too.
  ASSERT_TRUE(WaitUntil([&] { return (icon = x.TrayIconOf(program.Pid())).has_value(); }, 5s))
      << program.Output() << DescribeWindows(x, program.Pid());
  ASSERT_TRUE(x.RoundTrip(icon->id)) << program.Output();
  const QImage connectedIcon = Shot(icon->id, artifacts + "-icon-connected.png");
  ASSERT_FALSE(connectedIcon.isNull());

  // Switches 1 and 3 pressed: lamps 1 and 3 light at the next ticks, the others stay dark.
  box.SendReport(SwitchReport(0b00101));
  const std::string lampsPath = artifacts + "-lamps-1-3.png";
  EXPECT_TRUE(WaitUntil(
      [&] {
        panel = Shot(window->id, lampsPath);
        return !panel.isNull() && Green(LampPixel(panel, 0)) && Green(LampPixel(panel, 2));
      },
      3s));
  for (int i : {1, 3, 4}) {
    EXPECT_TRUE(Grey(LampPixel(panel, i))) << "lamp " << i + 1;
  }

  // Unplugged: after the next failed open the icon shows the other image and the mark is
  // gone; the lamps keep the last switch byte.
  box.Unplug();
  QImage notConnectedIcon;
  EXPECT_TRUE(WaitUntil(
      [&] {
        icon = x.TrayIconOf(program.Pid());
        if (!icon) return false;
        notConnectedIcon = Shot(icon->id, artifacts + "-icon-not-connected.png");
        return !notConnectedIcon.isNull() && notConnectedIcon != connectedIcon;
      },
      10s))
      << program.Output() << DescribeWindows(x, program.Pid());
  panel = Shot(window->id, artifacts + "-unplugged.png");
  EXPECT_TRUE(Grey(MarkPixel(panel)));
  EXPECT_TRUE(Green(LampPixel(panel, 0)));

  // Plugged again: the connected image comes back.
  box.Plug();
  EXPECT_TRUE(WaitUntil(
      [&] {
        icon = x.TrayIconOf(program.Pid());
        return icon && Shot(icon->id, artifacts + "-icon-replugged.png") == connectedIcon;
      },
      10s))
      << program.Output();

  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitExit(10s), 0);
}

INSTANTIATE_TEST_SUITE_P(Products, DataPath, ::testing::ValuesIn(kBoxProducts),
                         [](const auto& info) {
                           const std::string program = info.param.program;
                           return program.substr(0, program.find('.'));
                         });

}  // namespace

int main(int argc, char** argv) {
  // The unplug and the replug reach the program as uevents through the emulated /sys, which
  // this process only sends with the preload library in place.
  EnsureUmockdevPreload(argv);
  // Loaded now; the tray host and the X tools this test starts stay outside the emulation.
  unsetenv("LD_PRELOAD");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
