// The real Linux program on the desktops a user may have: a Wayland variable left from a
// compositor that is gone, a StatusNotifierItem host that starts after the program, a window
// buried under others on X11, a headless Wayland compositor (sway); and every line it writes
// carries its name.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/desktop/DesktopSession.h"
#include "tests/support/x11/X11Driver.h"
#include "tests/support/Process.h"

using namespace std::chrono_literals;

namespace {

struct Product {
  const char* program;
  const char* displayName;
  const char* blockName;
};

const Product kKorvelanix = {"korvelanix.exe", "ポルカリンクスUSB ユーティリティ",
                             "KORVELANIX-SHARED-MEMORY"};
const Product kDravmino = {"dravmino.exe",
                           "ルミストライダ用スイッチコネクタUSB コントロールユーティリティ",
                           "DRAVEMINO-SHARED-MEMORY"};

bool HasDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

// Whether the block in `folder` holds what a reader worker writes at its start: the program is
// past its start-up and its event loop runs.
bool BlockInitialised(const std::string& folder, const Product& product) {
  const std::string bytes = ReadFile(folder + "/" + product.blockName);
  if (bytes.size() != 8) return false;
  for (int i = 2; i < 8; ++i) {
    if (static_cast<unsigned char>(bytes[i]) != 0xFF) return false;
  }
  return true;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every line the program wrote starts with its name (a Qt or X library line would not).
void ExpectEveryLineNamed(const std::string& output, const Product& product) {
  for (const std::string& line : Lines(output)) {
    EXPECT_EQ(line.rfind(std::string(product.program) + ": ", 0), 0u)
        << "a line without the program's name: " << line << "\nwhole output:\n"
        << output;
  }
}

class DesktopProgram : public testing::Test {
 protected:
  DesktopProgram() { chmod(m_runtime.Path().c_str(), 0700); }

  // The program on the tests' X display (when `x11`), with a private runtime folder, no
  // Wayland and no session bus unless `env` gives them.
  std::unique_ptr<ChildProcess> Start(const Product& product,
                                      std::vector<std::pair<std::string, std::string>> env,
                                      bool x11, std::vector<std::string> args = {}) {
    ChildProcess::Options options;
    options.argv = {NativeBinDir() + "/" + product.program};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = {{"XDG_RUNTIME_DIR", m_runtime.Path()}, {"LANG", "C"}};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.unsetEnv = {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_SESSION_TYPE",
                        "QT_QPA_PLATFORM"};
    if (!x11) options.unsetEnv.push_back("DISPLAY");
    return std::make_unique<ChildProcess>(options);
  }

  void ExpectRunsOn(ChildProcess& program, const Product& product) {
    EXPECT_TRUE(WaitUntil(
        [&] { return BlockInitialised(m_runtime.Path(), product) || !program.Running(); }, 20s));
    EXPECT_TRUE(program.Running()) << program.Output();
  }

  std::string EndAndOutput(ChildProcess& program) {
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitExit(10s), 0) << program.Output();
    return program.Output();
  }

  TempDir m_runtime;
};

// --- which display ------------------------------------------------------------------------

TEST_F(DesktopProgram, AStaleWaylandVariableWithoutXRunsWithoutWindow) {
  // The socket's file is left, nobody listens (a compositor that crashed).
  WriteFile(m_runtime.Path() + "/wayland-3", "");
  auto program = Start(kKorvelanix, {{"WAYLAND_DISPLAY", "wayland-3"}}, false);
  ExpectRunsOn(*program, kKorvelanix);
  const std::string output = EndAndOutput(*program);
  EXPECT_NE(output.find("no display is available; running without a window"), std::string::npos)
      << output;
  ExpectEveryLineNamed(output, kKorvelanix);
}

TEST_F(DesktopProgram, AStaleWaylandVariableInAWaylandSessionFallsBackToX) {
  if (!HasDisplay()) GTEST_SKIP() << "no X display in DISPLAY";
  X11Driver x;
  ASSERT_TRUE(x.Connected());
  const std::string stale = m_runtime.Path() + "/wayland-gone";
  WriteFile(stale, "");
  auto program = Start(kKorvelanix, {{"WAYLAND_DISPLAY", stale}, {"XDG_SESSION_TYPE", "wayland"}},
                       true, {"--show"});
  EXPECT_TRUE(WaitUntil([&] { return !x.MappedTopLevelsOf(program->Pid()).empty(); }, 20s))
      << program->Output();
  ExpectRunsOn(*program, kKorvelanix);
  const std::string output = EndAndOutput(*program);
  EXPECT_EQ(output.find("no display is available"), std::string::npos) << output;
  ExpectEveryLineNamed(output, kKorvelanix);
}

TEST_F(DesktopProgram, DravminoWithoutXSaysOnceWhatTheCompanionNeeds) {
  auto program = Start(kDravmino, {}, false);
  ExpectRunsOn(*program, kDravmino);
  const std::string output = EndAndOutput(*program);
  const std::string line =
      "dravmino.exe: the companion messages need an X display (XWayland); the D-Bus signals "
      "serve other programs";
  const std::size_t at = output.find(line);
  ASSERT_NE(at, std::string::npos) << output;
  EXPECT_EQ(output.find(line, at + 1), std::string::npos) << output;
  ExpectEveryLineNamed(output, kDravmino);
}

// --- a StatusNotifierItem host after the program --------------------------------------------

struct HostCase {
  Product product;
  bool watcherFirst;
};

void PrintTo(const HostCase& c, std::ostream* os) {
  *os << c.product.program << (c.watcherFirst ? ", watcher first" : ", watcher after");
}

class TrayHostStart : public DesktopProgram, public testing::WithParamInterface<HostCase> {};

TEST_P(TrayHostStart, TheItemRegistersTitledWithTheProductName) {
  if (!HasDisplay()) GTEST_SKIP() << "no X display in DISPLAY";
  const HostCase& c = GetParam();
  TempDir busFolder;
  SessionBus bus(busFolder.Path());
  ASSERT_TRUE(bus.Running()) << bus.Output();
  ChildProcess::Options stub;
  stub.argv = {NativeBinDir() + "/status-notifier-watcher"};
  stub.env = {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}};
  std::unique_ptr<ChildProcess> watcher;
  auto startWatcher = [&] {
    watcher = std::make_unique<ChildProcess>(stub);
    ASSERT_TRUE(
        WaitUntil([&] { return watcher->Output().find("ready\n") != std::string::npos; }, 10s))
        << watcher->Output();
  };
  if (c.watcherFirst) startWatcher();
  // No XEmbed tray on the tests' X display: only the watcher's host can show the icon.
  ASSERT_FALSE(TraySelectionOwned());
  auto program = Start(c.product, {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}}, true);
  // Its event loop runs: the icon has been asked for, and no host was there for it.
  ExpectRunsOn(*program, c.product);
  if (!c.watcherFirst) startWatcher();
  const std::string expected =
      std::string("\t") + c.product.displayName + "\t" + c.product.displayName + "\n";
  EXPECT_TRUE(WaitUntil([&] { return watcher->Output().find("item\t") != std::string::npos; }, 20s))
      << "watcher:\n"
      << watcher->Output() << "\nprogram:\n"
      << program->Output();
  EXPECT_NE(watcher->Output().find(expected), std::string::npos) << watcher->Output();
  const std::string output = EndAndOutput(*program);
  ExpectEveryLineNamed(output, c.product);
}

INSTANTIATE_TEST_SUITE_P(Hosts, TrayHostStart,
                         testing::Values(HostCase{kKorvelanix, false}, HostCase{kDravmino, false},
                                         HostCase{kKorvelanix, true}));

// --- the window brought to the front ----------------------------------------------------------

TEST_F(DesktopProgram, ASecondStartRaisesTheBuriedWindowOnX11) {
  if (!HasDisplay()) GTEST_SKIP() << "no X display in DISPLAY";
  X11Driver x;
  ASSERT_TRUE(x.Connected());
  TempDir busFolder;
  SessionBus bus(busFolder.Path());
  ASSERT_TRUE(bus.Running()) << bus.Output();
  ActivationRequests requests;
  auto program =
      Start(kKorvelanix, {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}}, true, {"--show"});
  std::vector<WindowInfo> windows;
  ASSERT_TRUE(
      WaitUntil([&] { return !(windows = x.MappedTopLevelsOf(program->Pid())).empty(); }, 20s))
      << program->Output();
  const XWindowId status = windows.front().id;
  // The --show brings the window up once it is exposed; the cover goes over it after that.
  ASSERT_TRUE(WaitUntil([&] { return requests.SeenFor(status); }, 10s))
      << "no _NET_ACTIVE_WINDOW request for the shown window\n"
      << program->Output();
  ASSERT_TRUE(x.RoundTrip(status));
  CoverWindow cover;
  ASSERT_FALSE(cover.LiesUnder(status)) << "the cover does not lie over the status window";

  // As a launcher starts it: with a start-up notification id that carries the click's time.
  auto second = Start(kKorvelanix,
                      {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()},
                       {"DESKTOP_STARTUP_ID", "launcher-1-host-test_TIME4242"}},
                      true);
  EXPECT_EQ(second->WaitExit(10s), 0) << second->Output();
  EXPECT_TRUE(WaitUntil([&] { return cover.LiesUnder(status); }, 10s))
      << "the status window stayed under the cover\n"
      << program->Output();
  // The window manager is asked too, at the launcher's time (the --show at the start asked
  // at the current time).
  EXPECT_TRUE(WaitUntil([&] { return requests.Seen(status, 4242); }, 10s))
      << "no _NET_ACTIVE_WINDOW request at the start-up id's time";
  // And the launcher is told that the start it announced is over.
  EXPECT_TRUE(WaitUntil(
      [&] { return requests.StartupMessageSeen("remove: ID=\"launcher-1-host-test_TIME4242\""); },
      10s))
      << "no start-up notification \"remove\" message for the start-up id";
  const std::string output = EndAndOutput(*program);
  ExpectEveryLineNamed(output, kKorvelanix);
}

// --- a Wayland compositor -------------------------------------------------------------------

class WaylandDesktop : public testing::Test {
 protected:
  void SetUp() override {
    if (Which("sway").empty() || Which("swaymsg").empty() || Which("python3").empty()) {
      GTEST_SKIP() << "no sway, swaymsg or python3 installed (scripts/deps.sh installs them)";
    }
    m_user = UnprivilegedUser();
    if (!m_user) GTEST_SKIP() << "no unprivileged user (nobody) to run the compositor as";
    m_sway = std::make_unique<HeadlessSway>(*m_user);
    ASSERT_TRUE(m_sway->Ready()) << m_sway->Output();
    m_bus = std::make_unique<SessionBus>(m_sway->RuntimeDir(), m_user);
    ASSERT_TRUE(m_bus->Running()) << m_bus->Output();
    // A copy the user can run wherever the build lies (a checkout may be private to root).
    chmod(m_programs.Path().c_str(), 0755);
    CopyFile(NativeBinDir() + "/korvelanix.exe", m_programs.Path() + "/korvelanix.exe");
    CopyFile(KSW_ENVIRONMENT_WATCH, m_environmentWatch);
  }

  std::unique_ptr<ChildProcess> Start(std::vector<std::string> args = {},
                                      std::vector<std::pair<std::string, std::string>> env = {}) {
    ChildProcess::Options options;
    options.argv = {m_programs.Path() + "/korvelanix.exe"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.argv = AsUser(*m_user, options.argv);
    options.env = {{"XDG_RUNTIME_DIR", m_sway->RuntimeDir()},
                   {"WAYLAND_DISPLAY", m_sway->WaylandDisplay()},
                   {"DBUS_SESSION_BUS_ADDRESS", m_bus->Address()},
                   {"XDG_SESSION_TYPE", "wayland"},
                   {"HOME", m_sway->RuntimeDir()},
                   {"LANG", "C"}};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.unsetEnv = {"DISPLAY", "QT_QPA_PLATFORM"};
    return std::make_unique<ChildProcess>(options);
  }

  std::optional<TestUser> m_user;
  std::unique_ptr<HeadlessSway> m_sway;
  std::unique_ptr<SessionBus> m_bus;
  TempDir m_programs;
  std::string m_environmentWatch = m_programs.Path() + "/environment-watch.so";
};

TEST_F(WaylandDesktop, TheWindowShowsAndASecondStartBringsItBack) {
  // Watched for changes of its environment once its threads run (the box's reader among them).
  auto program = Start({"--show"}, {{"LD_PRELOAD", m_environmentWatch}});
  // Shown and focused on the first workspace, natively (no X server runs).
  EXPECT_TRUE(WaitUntil([&] { return m_sway->WindowState(program->Pid()) == "True True 1"; }, 20s))
      << m_sway->WindowState(program->Pid()) << "\n"
      << program->Output() << m_sway->Output();
  // Buried: moved to another workspace while the user stays on the first.
  ASSERT_TRUE(m_sway->Command("[pid=" + std::to_string(program->Pid()) +
                              "] move container to workspace 2"));
  ASSERT_TRUE(m_sway->Command("workspace 1"));
  ASSERT_TRUE(
      WaitUntil([&] { return m_sway->WindowState(program->Pid()) == "False False 2"; }, 10s))
      << m_sway->WindowState(program->Pid());

  // As a launcher starts it, with an activation token that it hands over in Activate.
  auto second = Start({}, {{"XDG_ACTIVATION_TOKEN", "launcher-token-1"}});
  EXPECT_EQ(second->WaitExit(10s), 0) << second->Output();
  EXPECT_TRUE(WaitUntil([&] { return m_sway->WindowState(program->Pid()) == "True True 1"; }, 10s))
      << "after the second start: " << m_sway->WindowState(program->Pid()) << "\n"
      << program->Output();

  program->Signal(SIGTERM);
  EXPECT_EQ(program->WaitExit(10s), 0) << program->Output();
  // The token did not go through the environment, nor did anything else once threads ran.
  EXPECT_EQ(program->Output().find("environment-watch:"), std::string::npos) << program->Output();
  // Without a tray: no Qt warning about the tray, nothing without the program's name.
  ExpectEveryLineNamed(program->Output(), kKorvelanix);
}

}  // namespace
