// The status window as a screen reader meets it: the real program on a private session bus
// with an accessibility bus (at-spi-bus-launcher), its switches pressed on an emulated box
// (umockdev), read through AT-SPI by a pyatspi probe (atspi-probe.py) as Orca would.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/Resources.h"
#include "tests/qtui/BoxProducts.h"
#include "tests/support/x11/X11Driver.h"
#include "tests/support/Process.h"
#include "tests/support/usb/EmulatedSwitchBox.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* kConnectedTip = KSW_TEXT_TIP_CONNECTED;
constexpr const char* kNotConnectedTip = KSW_TEXT_TIP_DISCONNECTED;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool HasLine(const std::string& text, const std::string& line) {
  for (const std::string& l : Lines(text)) {
    if (l == line) return true;
  }
  return false;
}

// The lines of the probe's output that start with `prefix`.
std::vector<std::string> LinesStarting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& l : Lines(text)) {
    if (l.rfind(prefix, 0) == 0) found.push_back(l);
  }
  return found;
}

// A private session bus and, on it, the accessibility bus's launcher: the session's
// org.a11y.Bus names a bus of its own where the registry runs. Neither touches the X display
// (no AT_SPI_BUS property on the root window that other tests' programs could find).
class AccessibilityBus {
 public:
  AccessibilityBus() {
    m_address = "unix:path=" + m_dir.Path() + "/bus";
    ChildProcess::Options daemon;
    daemon.argv = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                   "--address=" + m_address};
    daemon.unsetEnv = {"DISPLAY"};
    m_daemon = std::make_unique<ChildProcess>(daemon);
    WaitUntil([&] { return access((m_dir.Path() + "/bus").c_str(), F_OK) == 0; }, 10s);

    ChildProcess::Options launcher;
    launcher.argv = {"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"};
    launcher.env = {{"DBUS_SESSION_BUS_ADDRESS", m_address}};
    launcher.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS"};
    m_launcher = std::make_unique<ChildProcess>(launcher);
  }
  ~AccessibilityBus() {
    // The launcher ends the accessibility bus it started; the session bus goes last.
    m_launcher->Signal(SIGTERM);
    m_launcher->WaitExit(5s);
    m_daemon->Signal(SIGTERM);
    m_daemon->WaitExit(5s);
  }
  AccessibilityBus(const AccessibilityBus&) = delete;
  AccessibilityBus& operator=(const AccessibilityBus&) = delete;

  const std::string& Address() const { return m_address; }
  std::string Output() const {
    return "session bus: " + m_daemon->Output() + "\nlauncher: " + m_launcher->Output();
  }

 private:
  TempDir m_dir;
  std::string m_address;
  std::unique_ptr<ChildProcess> m_daemon;
  std::unique_ptr<ChildProcess> m_launcher;
};

class ScreenReader : public ::testing::TestWithParam<BoxProductCase> {};

TEST_P(ScreenReader, ReadsTheNamedLampsAndHearsEachChange) {
  X11Driver x;
  ASSERT_TRUE(x.Connected()) << "no X display in DISPLAY";
  TrayHost tray;
  TempDir runtime;
  UsbTestbed testbed;
  EmulatedSwitchBox box(testbed, {GetParam().interfaceGuid});
  AccessibilityBus bus;

  box.Plug();
  ChildProcess::Options options;
  options.argv = {NativeBinDir() + "/" + GetParam().program};
  options.env = testbed.ChildEnvironment();
  options.env.emplace_back("XDG_RUNTIME_DIR", runtime.Path());
  options.env.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus.Address());
  options.env.emplace_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
  options.unsetEnv = {"WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS"};
  ChildProcess program(options);

  ASSERT_TRUE(WaitUntil([&] { return box.ReadPending(); }, 10s)) << program.Output();
  const std::optional<WindowInfo> icon = x.PlacedTrayIconOf(program.Pid(), tray, 10s);
  ASSERT_TRUE(icon.has_value()) << program.Output() << bus.Output();
  X11Driver::DoubleClick(icon->x + icon->width / 2, icon->y + icon->height / 2);
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const WindowInfo& w : x.MappedTopLevelsOf(program.Pid())) {
          if (w.name == GetParam().displayName) return true;
        }
        return false;
      },
      5s))
      << program.Output();

  ChildProcess::Options probeOptions;
  probeOptions.argv = {"/usr/bin/python3",
                       std::string(KSW_SOURCE_DIR) + "/tests/qtui/atspi-probe.py",
                       std::to_string(program.Pid()), GetParam().displayName};
  probeOptions.env = {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}};
  // The probe asks the session bus for the accessibility bus, as the program does.
  probeOptions.unsetEnv = {"DISPLAY", "AT_SPI_BUS_ADDRESS", "LD_PRELOAD"};
  ChildProcess probe(probeOptions);
  auto probeSaid = [&](const std::string& line) { return HasLine(probe.Output(), line); };
  ASSERT_TRUE(WaitUntil([&] { return probeSaid("ready") || !probe.Running(); }, 30s))
      << probe.Output() << program.Output() << bus.Output();
  ASSERT_TRUE(probeSaid("ready")) << probe.Output() << program.Output() << bus.Output();
  const std::string tree = probe.Output();

  // A dialog named after the product, holding the five switch lamps (dark), the connection
  // lamp and the OK button, all on the screen; the picture is no object of its own.
  EXPECT_TRUE(HasLine(tree, std::string("window role=dialog name=") + GetParam().displayName))
      << tree;
  const std::vector<std::string> children = LinesStarting(tree, "child ");
  for (int i = 1; i <= 5; ++i) {
    EXPECT_TRUE(HasLine(
        tree, "child role=image name=スイッチ" + std::to_string(i) + " description=オフ showing=1"))
        << "switch " << i << "\n"
        << tree;
  }
  const bool connectedAtFirst =
      HasLine(tree, std::string("child role=image name=接続状態 description=") + kConnectedTip +
                        " showing=1");
  EXPECT_TRUE(connectedAtFirst ||
              HasLine(tree, std::string("child role=image name=接続状態 description=") +
                                kNotConnectedTip + " showing=1"))
      << tree;
  EXPECT_TRUE(HasLine(tree, "child role=push-button name=OK description= showing=1")) << tree;
  EXPECT_EQ(children.size(), 7u) << tree;

  // The box is open: the connection lamp says so (at once, or with an event if the window
  // came up before the tick that showed the connection).
  const std::string connectedEvent =
      std::string("event kind=description name=接続状態 value=") + kConnectedTip;
  if (!connectedAtFirst) {
    EXPECT_TRUE(
        WaitUntil([&] { return !LinesStarting(probe.Output(), connectedEvent).empty(); }, 10s))
        << probe.Output();
  }

  // Switch 1 pressed: its lamp's description changes to on, announced as an event; then
  // released. The time from the report to the event is printed, not judged.
  const std::string onEvent = "event kind=description name=スイッチ1 value=オン";
  const auto sent = std::chrono::steady_clock::now();
  box.SendReport(SwitchReport(0b00001));
  ASSERT_TRUE(WaitUntil([&] { return !LinesStarting(probe.Output(), onEvent).empty(); }, 10s))
      << probe.Output() << program.Output();
  const std::string onLine = LinesStarting(probe.Output(), onEvent).front();
  const double arrived = std::stod(onLine.substr(onLine.rfind("at=") + 3));
  const double sentSeconds = std::chrono::duration<double>(sent.time_since_epoch()).count();
  std::printf("figure: report to AT-SPI event %.1f ms (refresh period 100 ms)\n",
              (arrived - sentSeconds) * 1000.0);

  box.SendReport(SwitchReport(0b00000));
  ASSERT_TRUE(WaitUntil(
      [&] {
        return !LinesStarting(probe.Output(), "event kind=description name=スイッチ1 value=オフ")
                    .empty();
      },
      10s))
      << probe.Output();
  // Both reports have been shown: no other lamp changed on the way.
  for (int i = 2; i <= 5; ++i) {
    EXPECT_TRUE(
        LinesStarting(probe.Output(), "event kind=description name=スイッチ" + std::to_string(i))
            .empty())
        << probe.Output();
  }

  // Unplugged: the connection lamp says so.
  box.Unplug();
  EXPECT_TRUE(WaitUntil(
      [&] {
        return !LinesStarting(
                    probe.Output(),
                    std::string("event kind=description name=接続状態 value=") + kNotConnectedTip)
                    .empty();
      },
      10s))
      << probe.Output();

  probe.Signal(SIGTERM);
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitExit(10s), 0) << program.Output();
}

INSTANTIATE_TEST_SUITE_P(Products, ScreenReader, ::testing::ValuesIn(kBoxProducts),
                         [](const auto& info) {
                           const std::string program = info.param.program;
                           return program.substr(0, program.find('.'));
                         });

}  // namespace
