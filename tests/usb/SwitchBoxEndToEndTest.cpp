// The real program (dravmino.exe, libusb adapter included) against emulated switch boxes.
#include <fcntl.h>
#include <cerrno>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>

#include "platform/CompanionWindows.h"
#include "tests/support/Process.h"
#include "tests/support/usb/EmulatedSwitchBox.h"

// Last: its macros would shadow names in the headers above.
#include <X11/Xlib.h>

using namespace std::chrono_literals;

namespace {

constexpr const char* kDravminoGuid = "{6994685B-E45C-41DB-8F3B-2CEEF47594F4}";
constexpr const char* kKorvelanixGuid = "{1ed87e4e-418f-4c33-ad12-ca9de6b6b9d3}";
constexpr const char* kBlockName = "DRAVEMINO-SHARED-MEMORY";
constexpr const char* kKorvelanixBlockName = "KORVELANIX-SHARED-MEMORY";
// The log's lines for a connection and for its end after an unplug (with the read's system
// text).
constexpr const char* kConnectedLine = "dravmino.exe: switch box connected";
constexpr const char* kDisconnectedLine =
    "dravmino.exe: switch box disconnected (No such device (it may have been disconnected))";

// The start of the log's line for a failed open, whatever the failure.
constexpr const char* kFailurePrefix = "dravmino.exe: switch box ";

using Block = std::array<std::uint8_t, 8>;

// The block in the runtime folder that the program inherits from this test.
std::optional<Block> ReadBlock(const char* name = kBlockName) {
  return ReadBlockFile(SharedBlockFile(name));
}

bool BlockIs(const Block& expected, const char* name = kBlockName) {
  return ReadBlock(name) == expected;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines that contain `part`.
std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
  std::vector<std::string> found;
  for (const std::string& l : Lines(text)) {
    if (l.find(part) != std::string::npos) found.push_back(l);
  }
  return found;
}

int CountLines(const std::string& text, const std::string& line) {
  int n = 0;
  for (const std::string& l : Lines(text)) n += (l == line) ? 1 : 0;
  return n;
}

// The companion's lines for the messages it received, the test's own echoes left out.
std::vector<std::string> CompanionMessages(const ChildProcess& companion) {
  std::vector<std::string> messages;
  for (const std::string& l : Lines(companion.Output())) {
    if (l.rfind("message=", 0) == 0 && l.rfind("message=0x0 ", 0) != 0) messages.push_back(l);
  }
  return messages;
}

// Sends the companion two messages of its kind that no program posts (message 0), the second
// after it has printed the first, and waits until it has printed the second. The X server
// keeps the order of what one client sends, not across clients; but whatever another program
// had flushed before the first echo was read with it at the latest, and so has been printed
// before the second.
bool EchoThroughCompanion(const ChildProcess& companion) {
  static long marks = 0;
  const std::string output = companion.Output();
  const std::size_t at = output.find("ready window=");
  if (at == std::string::npos) return false;
  const Window window = std::stoul(output.substr(at + std::strlen("ready window=")), nullptr, 16);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  bool echoed = true;
  for (int i = 0; i < 2 && echoed; ++i) {
    const long mark = ++marks;
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, kCompanionMessageAtom, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 0;
    event.xclient.data.l[1] = mark;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    const std::string line = "message=0x0 wParam=" + std::to_string(mark) + " lParam=0";
    echoed = WaitUntil([&] { return CountLines(companion.Output(), line) == 1; }, 10s);
  }
  XCloseDisplay(display);
  return echoed;
}

std::vector<std::uint8_t> Report(std::uint8_t bits) { return {0x00, 0x00, bits, 0, 0, 0, 0, 0}; }

class SwitchBoxEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    unlink(SharedBlockFile(kBlockName).c_str());
    unlink(SharedBlockFile(kKorvelanixBlockName).c_str());
    m_display = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
  }
  void TearDown() override {
    if (m_program) {
      m_program->Signal(SIGTERM);
      m_program->WaitExit(5s);
    }
    unlink(SharedBlockFile(kBlockName).c_str());
    unlink(SharedBlockFile(kKorvelanixBlockName).c_str());
  }

  // `unprivileged`: without the capabilities that bypass file permissions (the tests run as
  // root), so that a node's mode counts as it does for a user.
  std::unique_ptr<ChildProcess> StartProgram(const std::string& name, bool unprivileged = false) {
    ChildProcess::Options options;
    options.argv = {NativeBinDir() + "/" + name};
    if (unprivileged) {
      options.argv.insert(
          options.argv.begin(),
          {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"});
    }
    options.env = m_testbed.ChildEnvironment();
    options.env.emplace_back("LANG", "C");
    return std::make_unique<ChildProcess>(options);
  }

  std::unique_ptr<ChildProcess> StartCompanion() {
    if (m_display.empty()) return nullptr;
    ChildProcess::Options options;
    options.argv = {NativeBinDir() + "/sample-companion"};
    auto companion = std::make_unique<ChildProcess>(options);
    EXPECT_TRUE(
        WaitUntil([&] { return companion->Output().find("ready") != std::string::npos; }, 10s));
    return companion;
  }

  UsbTestbed m_testbed;
  std::string m_display;
  std::unique_ptr<ChildProcess> m_program;
};

TEST_F(SwitchBoxEndToEnd, ReadsPublishesAndFollowsUnplugAndReplug) {
  // A box of the other product on a lower port: it would be "first" if the GUID were not
  // compared.
  EmulatedSwitchBox other(m_testbed, {kKorvelanixGuid, 1, 3, 1});
  EmulatedSwitchBox box(m_testbed, {kDravminoGuid, 1, 5, 2});
  other.Plug();
  box.Plug();
  auto companion = StartCompanion();
  if (!companion) std::fprintf(stderr, "DISPLAY not set: companion messages not checked\n");
  m_program = StartProgram("dravmino.exe");

  // Connection.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return BlockIs({1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
      },
      15s))
      << m_program->Output();
  ASSERT_TRUE(WaitUntil([&] { return box.ReadPending(); }, 5s)) << m_program->Output();
  EXPECT_EQ(box.ClaimCount(), 1);

  // Switch inputs 0 and 2 on.
  box.SendReport(Report(0x05));
  EXPECT_TRUE(WaitUntil([&] { return BlockIs({1, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}); }, 5s));
  // Input 0 off, input 2 held.
  ASSERT_TRUE(WaitUntil([&] { return box.ReadPending(); }, 5s));
  box.SendReport(Report(0x04));
  EXPECT_TRUE(WaitUntil([&] { return BlockIs({1, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}); }, 5s));

  // Unplug: byte 0 drops at once, byte 1 keeps the last switch byte. The log says that the box
  // went away, with the read's system text; the failed open that clears `connected` comes with
  // a later worker, and the log says why the box is not connected, once.
  box.Unplug();
  EXPECT_TRUE(WaitUntil([&] { return BlockIs({0, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}); }, 2s));
  EXPECT_TRUE(
      WaitUntil([&] { return CountLines(m_program->Output(), kDisconnectedLine) == 1; }, 2s))
      << m_program->Output();
  const auto linesAfterDisconnect = [&] {
    const std::vector<std::string> lines = Lines(m_program->Output());
    const auto disconnected = std::find(lines.begin(), lines.end(), kDisconnectedLine);
    return std::vector<std::string>(disconnected + (disconnected == lines.end() ? 0 : 1),
                                    lines.end());
  };
  EXPECT_TRUE(WaitUntil([&] { return !linesAfterDisconnect().empty(); }, 8s))
      << m_program->Output();
  EXPECT_EQ(linesAfterDisconnect().front().rfind("dravmino.exe: switch box ", 0), 0u)
      << m_program->Output();
  // Each worker start initialises the block again while the box is absent.
  EXPECT_TRUE(BlockIs({0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

  // Replug, at a new address as the kernel gives it: picked up by a later worker.
  EmulatedSwitchBox replugged(m_testbed, {kDravminoGuid, 1, 6, 2});
  replugged.Plug();
  ASSERT_TRUE(WaitUntil(
      [&] {
        return BlockIs({1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
      },
      10s))
      << m_program->Output();
  ASSERT_TRUE(WaitUntil([&] { return replugged.ReadPending(); }, 5s));
  // Input 2 was released while unplugged, input 0 pressed: compared with the last byte of
  // the earlier connection.
  replugged.SendReport(Report(0x01));
  EXPECT_TRUE(WaitUntil([&] { return BlockIs({1, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}); }, 5s));
  // Each connection is said once; the failure between them once, however many attempts saw it.
  EXPECT_EQ(CountLines(m_program->Output(), kConnectedLine), 2) << m_program->Output();
  EXPECT_EQ(linesAfterDisconnect().size(), 2u) << m_program->Output();

  if (companion) {
    const std::vector<std::string> expected = {
        "message=0x92A wParam=0 lParam=0",  // 00 -> 05
        "message=0x92A wParam=2 lParam=0",  //
        "message=0x929 wParam=0 lParam=0",  // 05 -> 04
        "message=0x92A wParam=0 lParam=0",  // 04 -> 01
        "message=0x929 wParam=2 lParam=0",  //
    };
    EXPECT_TRUE(
        WaitUntil([&] { return CompanionMessages(*companion).size() >= expected.size(); }, 5s));
    EXPECT_EQ(CompanionMessages(*companion), expected);
  }

  // The other product's box: never claimed, and asked for its descriptors once although
  // several workers looked for a box while ours was away.
  EXPECT_EQ(other.ClaimCount(), 0);
  EXPECT_EQ(other.DescriptorSetRequests(), 1);
  EXPECT_EQ(other.OpenCount(), 1);
}

TEST_F(SwitchBoxEndToEnd, KorvelanixTakesItsOwnBoxAndNotifiesNoCompanion) {
  EmulatedSwitchBox dravmino(m_testbed, {kDravminoGuid, 1, 3, 1});
  EmulatedSwitchBox korvelanix(m_testbed, {kKorvelanixGuid, 1, 4, 2});
  dravmino.Plug();
  korvelanix.Plug();
  auto companion = StartCompanion();
  m_program = StartProgram("korvelanix.exe");

  const Block connected = {1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_TRUE(WaitUntil([&] { return BlockIs(connected, kKorvelanixBlockName); }, 15s))
      << m_program->Output();
  ASSERT_TRUE(WaitUntil([&] { return korvelanix.ReadPending(); }, 5s));
  korvelanix.SendReport(Report(0x05));
  EXPECT_TRUE(WaitUntil(
      [&] {
        return BlockIs({1, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kKorvelanixBlockName);
      },
      5s));
  EXPECT_EQ(dravmino.ClaimCount(), 0);
  EXPECT_EQ(ReadBlock(kBlockName), std::nullopt);
  if (companion) {
    // The worker is done with the report once it reads again: anything it posted for the
    // report has been flushed to the server, and is printed before the echo.
    ASSERT_TRUE(WaitUntil([&] { return korvelanix.ReadPending(); }, 5s));
    ASSERT_TRUE(EchoThroughCompanion(*companion)) << companion->Output();
    EXPECT_EQ(CompanionMessages(*companion), std::vector<std::string>{});
  }
}

// ---- Boxes that misbehave ----

constexpr Block kConnected = {1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

TEST_F(SwitchBoxEndToEnd, BoxThatAnswersOnlyAfterAWhileIsFound) {
  EmulatedSwitchBox box(m_testbed, {kDravminoGuid});
  box.AnswerControlRequests(false);
  box.Plug();
  m_program = StartProgram("dravmino.exe");

  // The first attempt asks and gets no answer.
  ASSERT_TRUE(WaitUntil([&] { return box.ControlRequests() >= 1; }, 15s)) << m_program->Output();
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const std::string& line : Lines(m_program->Output())) {
          if (line.rfind(kFailurePrefix, 0) == 0) return true;
        }
        return false;
      },
      10s))
      << m_program->Output();
  box.AnswerControlRequests(true);
  EXPECT_TRUE(WaitUntil([&] { return BlockIs(kConnected); }, 15s)) << m_program->Output();
}

TEST_F(SwitchBoxEndToEnd, NodeOpenedToTheUserJustAfterItAppearedIsFound) {
  EmulatedSwitchBox::Config config{kDravminoGuid};
  config.nodeMode = 0;  // closed until the uaccess rule gives the user an ACL
  EmulatedSwitchBox box(m_testbed, config);
  box.Plug();
  m_program = StartProgram("dravmino.exe", true);

  ASSERT_TRUE(WaitUntil(
      [&] { return m_program->Output().find("permission denied") != std::string::npos; }, 15s))
      << m_program->Output();
  // Said once, by one line that names the device and the guide.
  const std::vector<std::string> said = LinesWith(m_program->Output(), "permission");
  ASSERT_EQ(said.size(), 1u) << m_program->Output();
  EXPECT_EQ(said[0].rfind("dravmino.exe: permission denied opening USB device 1-2 (1209:5701)", 0),
            0u)
      << said[0];
  EXPECT_NE(said[0].find("see the udev rule in"), std::string::npos) << said[0];
  box.SetNodeMode(0666);
  EXPECT_TRUE(WaitUntil([&] { return BlockIs(kConnected); }, 10s)) << m_program->Output();
}

TEST_F(SwitchBoxEndToEnd, SixtyFourBytePacketsAreReadWithoutDroppingTheLink) {
  EmulatedSwitchBox::Config config{kDravminoGuid};
  config.reportBytes = 64;
  EmulatedSwitchBox box(m_testbed, config);
  box.Plug();
  auto companion = StartCompanion();
  m_program = StartProgram("dravmino.exe");
  ASSERT_TRUE(WaitUntil([&] { return BlockIs(kConnected); }, 15s)) << m_program->Output();

  const std::uint8_t sequence[] = {0x01, 0x03, 0x07, 0x06, 0x00};
  for (std::uint8_t bits : sequence) {
    ASSERT_TRUE(WaitUntil([&] { return box.ReadPending(); }, 5s)) << m_program->Output();
    std::vector<std::uint8_t> report(64, 0xA5);
    report[2] = bits;
    box.SendReport(report);
    ASSERT_TRUE(WaitUntil(
        [&] {
          return BlockIs({1, bits, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        },
        5s))
        << "report " << int(bits) << "\n"
        << m_program->Output();
  }
  // Still the first connection: read again, never claimed a second time, nothing failed.
  EXPECT_TRUE(WaitUntil([&] { return box.ReadPending(); }, 5s));
  EXPECT_EQ(box.ClaimCount(), 1);
  EXPECT_EQ(m_program->Output().find("Overflow"), std::string::npos) << m_program->Output();
  if (companion) {
    // 00 -> 01 -> 03 -> 07 -> 06 -> 00: one message per changed switch.
    EXPECT_TRUE(WaitUntil([&] { return CompanionMessages(*companion).size() >= 6; }, 5s));
    EXPECT_EQ(CompanionMessages(*companion).size(), 6u);
  }
}

TEST_F(SwitchBoxEndToEnd, BoxOfUnknownSpeedIsRead) {
  EmulatedSwitchBox::Config config{kDravminoGuid};
  config.speed = "0";  // the kernel could not tell
  EmulatedSwitchBox box(m_testbed, config);
  box.Plug();
  m_program = StartProgram("dravmino.exe");
  ASSERT_TRUE(WaitUntil([&] { return BlockIs(kConnected); }, 15s)) << m_program->Output();
  ASSERT_TRUE(WaitUntil([&] { return box.ReadPending(); }, 5s)) << m_program->Output();
  box.SendReport(Report(0x12));
  EXPECT_TRUE(WaitUntil(
      [&] {
        return BlockIs({1, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
      },
      5s))
      << m_program->Output();
}

TEST_F(SwitchBoxEndToEnd, BoxHeldByAnotherProgramIsSaidOnceAndTakenWhenFree) {
  EmulatedSwitchBox box(m_testbed, {kDravminoGuid});
  box.RefuseClaims(EBUSY);
  box.Plug();
  m_program = StartProgram("dravmino.exe");

  // Three attempts, one line.
  ASSERT_TRUE(WaitUntil([&] { return box.ClaimCount() >= 3; }, 20s)) << m_program->Output();
  const std::string held =
      "dravmino.exe: switch box 1-2 is held by another program (claiming interface 0 failed: "
      "Resource busy); "
      "close that program and the box is taken within 3 s";
  // One line for the failure: the adapter's, and no general one beside it.
  EXPECT_EQ(LinesWith(m_program->Output(), kFailurePrefix), std::vector<std::string>{held})
      << m_program->Output();

  box.RefuseClaims(0);
  EXPECT_TRUE(WaitUntil([&] { return BlockIs(kConnected); }, 10s)) << m_program->Output();
}

}  // namespace

int main(int argc, char** argv) {
  EnsureUmockdevPreload(argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
