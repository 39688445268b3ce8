// The desktop notices of the real program as a user sees them: on a desktop without a tray,
// through a real notification server on a private session bus (tests/cli/NotificationPeer).
// The emulated box (umockdev) refuses the open as the kernel does for a node of mode 0 when
// the program runs without the capability that overrides file permissions.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/Resources.h"
#include "tests/support/x11/X11Driver.h"
#include "tests/support/Process.h"
#include "tests/support/usb/EmulatedSwitchBox.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kKorvelanixGuid = "{1ed87e4e-418f-4c33-ad12-ca9de6b6b9d3}";
constexpr const char* kDisplayName = "ポルカリンクスUSB ユーティリティ";

// A system program's full path, found on PATH.
std::string Which(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  }
  return name;
}

std::vector<std::string> Notices(const ChildProcess& peer) {
  std::vector<std::string> notices;
  std::istringstream in(peer.Output());
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("notify\t", 0) == 0) notices.push_back(line);
  }
  return notices;
}

int CountWith(const std::vector<std::string>& notices, const std::string& part) {
  int n = 0;
  for (const std::string& line : notices) n += line.find(part) != std::string::npos ? 1 : 0;
  return n;
}

class DesktopNotices : public testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display in DISPLAY";
    chmod(m_runtime.Path().c_str(), 0700);

    // A private session bus, and the notification server on it.
    ChildProcess::Options bus;
    bus.argv = {Which("dbus-daemon"), "--session", "--nofork", "--nopidfile",
                "--address=unix:path=" + m_busSocket};
    m_bus = std::make_unique<ChildProcess>(bus);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(m_busSocket) || !m_bus->Running(); }, 10s));
    ASSERT_TRUE(m_bus->Running()) << m_bus->Output();

    ChildProcess::Options peer;
    peer.argv = {NativeBinDir() + "/notification-peer"};
    peer.env = {{"DBUS_SESSION_BUS_ADDRESS", BusAddress()}};
    m_peer = std::make_unique<ChildProcess>(peer);
    ASSERT_TRUE(WaitUntil(
        [&] { return m_peer->Output().find("ready\n") != std::string::npos || !m_peer->Running(); },
        10s));
    ASSERT_TRUE(m_peer->Running()) << m_peer->Output();
  }

  std::string BusAddress() const { return "unix:path=" + m_busSocket; }

  // The program on the tests' X display, where no tray host runs, with the emulated bus; run
  // without the capabilities that let root open any file.
  std::unique_ptr<ChildProcess> StartProgram() {
    ChildProcess::Options options;
    options.argv = {Which("setpriv"), "--inh-caps=-dac_override,-dac_read_search",
                    "--bounding-set=-dac_override,-dac_read_search",
                    NativeBinDir() + "/korvelanix.exe"};
    options.env = m_testbed.ChildEnvironment();
    options.env.emplace_back("DBUS_SESSION_BUS_ADDRESS", BusAddress());
    options.env.emplace_back("XDG_RUNTIME_DIR", m_runtime.Path());
    options.env.emplace_back("LANG", "C");
    options.unsetEnv = {"WAYLAND_DISPLAY"};
    return std::make_unique<ChildProcess>(options);
  }

  // Waits until the server has a notice holding each of `parts`, with the program still
  // running; then ends the program, after which every notice it sent has reached the server
  // (the bus keeps the order). Every notice received.
  std::vector<std::string> NoticesUntil(ChildProcess& program,
                                        const std::vector<std::string>& parts) {
    auto allThere = [&] {
      const auto notices = Notices(*m_peer);
      for (const std::string& part : parts) {
        if (CountWith(notices, part) == 0) return false;
      }
      return true;
    };
    EXPECT_TRUE(WaitUntil([&] { return allThere() || !program.Running(); }, 60s))
        << "program:\n"
        << program.Output() << "\nnotification server:\n"
        << m_peer->Output();
    EXPECT_TRUE(program.Running()) << program.Output();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitExit(10s), 0);
    return Notices(*m_peer);
  }

  UsbTestbed m_testbed;
  TempDir m_runtime;
  TempDir m_busDir;
  std::string m_busSocket = m_busDir.Path() + "/bus";
  std::unique_ptr<ChildProcess> m_bus;
  std::unique_ptr<ChildProcess> m_peer;
};

TEST_F(DesktopNotices, AMissingTrayIsToldOnceWithWhatToDo) {
  auto program = StartProgram();
  // The one notice, with the product's name and icon.
  const std::vector<std::string> notices = NoticesUntil(*program, {"「korvelanix --show」"});
  ASSERT_EQ(notices.size(), 1u) << m_peer->Output();
  EXPECT_EQ(notices[0], std::string("notify\t") + kDisplayName + "\tkorvelanix\t" + kDisplayName +
                            "\t" KSW_TEXT_NOTICE_NO_TRAY_BEFORE
                            "korvelanix" KSW_TEXT_NOTICE_NO_TRAY_AFTER);
}

TEST_F(DesktopNotices, ARefusedOpenIsToldOnceWithTheSetUpCommand) {
  EmulatedSwitchBox box(m_testbed, {kKorvelanixGuid});
  box.Plug();
  ASSERT_EQ(chmod((m_testbed.RootDir() + box.Devnode()).c_str(), 0), 0);

  auto program = StartProgram();
  // The refusal is told after 5 s, the missing tray after 10 s: by then the refusal has stood
  // through more retries (one every 3 s) without being told again.
  const std::string tray = "「korvelanix --show」";
  const std::vector<std::string> notices =
      NoticesUntil(*program, {"「sudo korvelanix --setup」", tray});
  ASSERT_EQ(notices.size(), 2u) << m_peer->Output();
  EXPECT_EQ(notices[0], std::string("notify\t") + kDisplayName + "\tkorvelanix\t" + kDisplayName +
                            "\t" KSW_TEXT_NOTICE_NO_PERMISSION_BEFORE
                            "korvelanix" KSW_TEXT_NOTICE_NO_PERMISSION_AFTER);
  EXPECT_EQ(CountWith(notices, tray), 1);
}

TEST_F(DesktopNotices, ABoxHeldByAnotherProgramIsToldOnceWhileItStaysHeld) {
  EmulatedSwitchBox box(m_testbed, {kKorvelanixGuid});
  box.RefuseClaims(EBUSY);
  box.Plug();

  auto program = StartProgram();
  const std::string held = "USBスイッチは別のプログラムが使用中です。";
  ASSERT_TRUE(
      WaitUntil([&] { return CountWith(Notices(*m_peer), held) > 0 || !program->Running(); }, 60s))
      << program->Output() << m_peer->Output();
  // Two more refused claims (one every 3 s) while it stays held, then the end of the program:
  // still the one notice.
  const int claims = box.ClaimCount();
  ASSERT_TRUE(WaitUntil([&] { return box.ClaimCount() >= claims + 2; }, 20s));
  const std::vector<std::string> notices = NoticesUntil(*program, {held});
  EXPECT_EQ(CountWith(notices, held), 1) << m_peer->Output();
  EXPECT_EQ(CountWith(notices, KSW_TEXT_NOTICE_BUSY), 1);
}

TEST_F(DesktopNotices, WithATrayTheRefusalIsTheTrayIconsMessage) {
  TrayHost tray;
  X11Driver x;
  ASSERT_TRUE(x.Connected());
  EmulatedSwitchBox box(m_testbed, {kKorvelanixGuid});
  box.Plug();
  ASSERT_EQ(chmod((m_testbed.RootDir() + box.Devnode()).c_str(), 0), 0);

  auto program = StartProgram();
  ASSERT_TRUE(WaitUntil([&] { return x.TrayIconOf(program->Pid()).has_value(); }, 20s))
      << program->Output();
  // The icon's message is the only window of the program on the screen (the status window
  // stays hidden).
  ASSERT_TRUE(WaitUntil([&] { return !x.MappedTopLevelsOf(program->Pid()).empty(); }, 30s))
      << program->Output();
  // (Untitled, it carries the application's name, the display name, as the status window
  // does; unlike that window it is a pop-up placed past the window manager.)
  const WindowInfo message = x.MappedTopLevelsOf(program->Pid()).front();
  EXPECT_TRUE(message.overrideRedirect) << message.name;
  X11Driver::Screenshot(message.id, ArtifactDir() + "/tray-message-no-permission.png");

  program->Signal(SIGTERM);
  EXPECT_EQ(program->WaitExit(10s), 0);
  EXPECT_TRUE(Notices(*m_peer).empty()) << m_peer->Output();
}

}  // namespace

int main(int argc, char** argv) {
  EnsureUmockdevPreload(argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
