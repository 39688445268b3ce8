// The real program when its X server goes away under it (the session ends): with and without
// the emulated box, both products, switches mapped to keys (the emulated /dev/uinput) or not.
// The program ends in order: a status of 0 or 1, one line in its log for it, the block zeroed
// as at its exit, the instance lock free, and a key that was held released.
#include <fcntl.h>
#include <linux/input.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "app/Variant.h"
#include "tests/support/Process.h"
#include "tests/support/usb/EmulatedSwitchBox.h"
#include "tests/support/usb/EmulatedUinput.h"

// Last: X.h's macros (None, ...) would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace std::chrono_literals;

namespace {

using Block = std::array<std::uint8_t, 8>;

struct LossCase {
  const char* name;
  ProductVariant variant;
  bool box;   // the box is connected when the display goes
  bool keys;  // switch 1 is mapped to a key, and held when the display goes
  // The keys go through the X server's test extension (the uinput node is of a kernel too old
  // for the program), on the connection that breaks.
  bool throughXTest = false;
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

const LossCase kCases[] = {
    {"KorvelanixWithBoxAndHeldKey", ProductVariant::Korvelanix, true, true},
    {"KorvelanixWithBox", ProductVariant::Korvelanix, true, false},
    {"KorvelanixWithoutBox", ProductVariant::Korvelanix, false, false},
    {"DravminoWithBoxAndHeldKey", ProductVariant::Dravmino, true, true},
    {"DravminoWithoutBoxWithKeys", ProductVariant::Dravmino, false, true},
    {"KorvelanixWithBoxAndHeldKeyThroughXTest", ProductVariant::Korvelanix, true, true, true},
};

// An X server of the test's own, on the first free display (-displayfd). A server that lost
// the race for its display to another one starting at the same moment is started again.
class OwnXServer {
 public:
  OwnXServer() {
    for (int attempt = 0; attempt < 5 && m_display.empty(); ++attempt) {
      ChildProcess::Options options;
      options.argv = {"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten",
                      "tcp",           "-screen",    "0", "640x480x24"};
      m_server = std::make_unique<ChildProcess>(options);
      WaitUntil([&] { return !Number().empty() || !m_server->Running(); }, 20s);
      const std::string number = Number();
      const std::string socket = "/tmp/.X11-unix/X" + number;
      if (!number.empty() && m_server->Running() && access(socket.c_str(), F_OK) == 0) {
        m_display = ":" + number;
      }
    }
  }
  // ":N" once the server listens; empty when none could be started.
  const std::string& Display() const { return m_display; }
  std::string Output() const { return m_server ? m_server->Output() : std::string(); }
  void Kill() {
    m_server->Signal(SIGKILL);
    m_server->WaitExit(10s);
  }

 private:
  std::string Number() const {
    const std::string out = m_server->Output();
    const auto end = out.find('\n');
    return end == std::string::npos ? std::string() : out.substr(0, end);
  }
  std::unique_ptr<ChildProcess> m_server;
  std::string m_display;
};

// Whether the X server holds the key of `keysym` down, as a client asks it.
bool KeyDown(Display* connection, KeySym keysym) {
  char keys[32] = {};
  XQueryKeymap(connection, keys);
  const KeyCode code = XKeysymToKeycode(connection, keysym);
  return code != 0 && (keys[code / 8] >> (code % 8) & 1) != 0;
}

class DisplayLoss : public testing::TestWithParam<LossCase> {
 protected:
  std::string BlockPath() const {
    return m_runtime.Path() + "/" + ProfileOf(GetParam().variant).sharedMemoryName;
  }
  std::optional<Block> ReadBlock() const { return ReadBlockFile(BlockPath()); }
  // Whether another process could take the instance lock now.
  bool LockFree() const {
    std::string name;
    for (const char16_t* c = ProfileOf(GetParam().variant).mutexName; *c != 0; ++c) {
      name += static_cast<char>(*c);
    }
    const int fd = open((m_runtime.Path() + "/" + name + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
  }
  std::vector<UinputEvent> Events() {
    const auto devices = m_uinput.Devices();
    return devices.size() == 1 ? devices[0].events : std::vector<UinputEvent>{};
  }

  UsbTestbed m_testbed;
  EmulatedUinput m_uinput{m_testbed,
                          EmulatedUinput::Config{.version = GetParam().throughXTest ? 4u : 5u}};
  TempDir m_runtime;
  TempDir m_config;
};

TEST_P(DisplayLoss, ProgramEndsInOrder) {
  const LossCase& c = GetParam();
  const VariantProfile& profile = ProfileOf(c.variant);
  chmod(m_runtime.Path().c_str(), 0700);
  if (c.keys) WriteFile(m_config.Path() + "/" + profile.commandName + "-keys.conf", "keys=1=a\n");
  m_uinput.SetNodeMode(0666);
  char guid[40];
  const Guid& g = profile.deviceInterfaceGuid;
  std::snprintf(guid, sizeof guid, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.data1,
                g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                g.data4[5], g.data4[6], g.data4[7]);
  EmulatedSwitchBox box(m_testbed, {guid, 1, 4, 1});
  if (c.box) box.Plug();

  OwnXServer x;
  ASSERT_FALSE(x.Display().empty()) << "no Xvfb: " << x.Output();
  // A client of the test's own that asks the server for its keys, connected before the
  // program and closed before the server goes, so that neither sees the other's connection
  // come or break.
  Display* watcher = c.throughXTest ? XOpenDisplay(x.Display().c_str()) : nullptr;
  ASSERT_TRUE(!c.throughXTest || watcher != nullptr);
  ChildProcess::Options options;
  options.argv = {NativeBinDir() + "/" + profile.commandName + ".exe"};
  options.env = m_testbed.ChildEnvironment();
  options.env.emplace_back("LANG", "C");
  options.env.emplace_back("DISPLAY", x.Display());
  options.env.emplace_back("QT_QPA_PLATFORM", "xcb");
  options.env.emplace_back("XDG_RUNTIME_DIR", m_runtime.Path());
  options.env.emplace_back("XDG_CONFIG_HOME", m_config.Path());
  options.unsetEnv = {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};
  ChildProcess program(options);

  const Block initialised = {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  if (c.box) {
    ASSERT_TRUE(WaitUntil([&] { return box.ReadPending(); }, 15s)) << program.Output();
    if (c.keys) {
      box.SendReport({0, 0, 0x01, 0, 0, 0, 0, 0});
      if (c.throughXTest) {
        ASSERT_TRUE(WaitUntil([&] { return KeyDown(watcher, XK_a); }, 10s)) << program.Output();
      } else {
        ASSERT_TRUE(WaitUntil([&] { return Events().size() >= 2; }, 10s)) << program.Output();
        ASSERT_EQ(Events()[0].value, 1) << "the key went down";
      }
    }
    ASSERT_TRUE(WaitUntil([&] { return ReadBlock() && (*ReadBlock())[0] == 1; }, 10s));
  } else {
    ASSERT_TRUE(WaitUntil([&] { return ReadBlock() == initialised; }, 15s)) << program.Output();
  }
  // The first attempt has said how it went: what comes from here on is about the end.
  const char* attemptLine = c.box ? "switch box connected" : "switch box not found";
  ASSERT_TRUE(
      WaitUntil([&] { return program.Output().find(attemptLine) != std::string::npos; }, 10s))
      << program.Output();
  const std::size_t linesBefore = TextLines(program.Output()).size();

  if (watcher != nullptr) XCloseDisplay(watcher);
  x.Kill();
  // A guard against a hang only.
  const std::optional<int> status = program.WaitExit(20s);
  ASSERT_TRUE(status.has_value()) << "still running:\n" << program.Output();
  EXPECT_TRUE(*status == 0 || *status == 1) << "status " << *status << "\n" << program.Output();
  // One line for the end: Qt's, which says why. The notice of a missing tray comes at a time
  // of its own and is no line about the end.
  const std::vector<std::string> after = TextLinesFrom(program.Output(), linesBefore, {"通知領域"});
  ASSERT_EQ(after.size(), 1u) << program.Output();
  EXPECT_NE(after[0].find("X11 connection broke"), std::string::npos) << after[0];
  EXPECT_EQ(ReadBlock(), Block{}) << "the block is zeroed as at an exit";
  EXPECT_TRUE(LockFree());
  if (c.keys && c.box && !c.throughXTest) {
    ASSERT_GE(Events().size(), 4u) << program.Output();
    EXPECT_EQ(Events()[2].code, Events()[0].code);
    EXPECT_EQ(Events()[2].value, 0) << "the held key went up";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DisplayLoss, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv) {
  EnsureUmockdevPreload(argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
