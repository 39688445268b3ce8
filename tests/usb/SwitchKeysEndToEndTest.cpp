// The real program (korvelanix.exe) with switches mapped to keys, against an emulated switch
// box and an emulated /dev/uinput: exactly the presses and releases the reports ask for, a key
// released when its box goes and when the program is told to end, and nothing else typed.
#include <fcntl.h>
#include <linux/input.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/Variant.h"
#include "tests/support/Fakes.h"
#include "tests/support/Process.h"
#include "tests/support/usb/EmulatedSwitchBox.h"
#include "tests/support/usb/EmulatedUinput.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* kKorvelanixGuid = "{1ed87e4e-418f-4c33-ad12-ca9de6b6b9d3}";
constexpr UinputEvent kSync{EV_SYN, SYN_REPORT, 0};

std::vector<UinputEvent> Space(std::vector<bool> downs) {
  std::vector<UinputEvent> events;
  for (bool down : downs) {
    events.push_back({EV_KEY, KEY_SPACE, down ? 1 : 0});
    events.push_back(kSync);
  }
  return events;
}

// How many times `part` occurs in `text`.
std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::vector<std::uint8_t> Report(std::uint8_t bits) { return {0x00, 0x00, bits, 0, 0, 0, 0, 0}; }

class SwitchKeysEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    chmod(m_runtime.Path().c_str(), 0700);
    WriteFile(m_config.Path() + "/korvelanix-keys.conf", "keys=1=space\n");
    m_uinput.SetNodeMode(0666);
    m_box.Plug();
    ChildProcess::Options options;
    options.argv = {NativeBinDir() + "/korvelanix.exe"};
    options.env = m_testbed.ChildEnvironment();
    options.env.emplace_back("LANG", "C");
    options.env.emplace_back("XDG_RUNTIME_DIR", m_runtime.Path());
    options.env.emplace_back("XDG_CONFIG_HOME", m_config.Path());
    // No display: the keys can only go through the emulated uinput device.
    options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};
    m_program = std::make_unique<ChildProcess>(options);
    ASSERT_TRUE(WaitUntil([&] { return m_box.ReadPending(); }, 15s)) << m_program->Output();
  }
  void TearDown() override {
    if (m_program && m_program->Running()) {
      m_program->Signal(SIGTERM);
      m_program->WaitExit(5s);
    }
  }

  // Sends one report and waits until the program reads again (it has taken this one).
  void Send(std::uint8_t bits) {
    m_box.SendReport(Report(bits));
    ASSERT_TRUE(WaitUntil([&] { return m_box.ReadPending(); }, 5s)) << m_program->Output();
  }

  std::vector<UinputEvent> Events() {
    const auto devices = m_uinput.Devices();
    return devices.size() == 1 ? devices[0].events : std::vector<UinputEvent>{};
  }

  bool WaitForEvents(std::size_t count) {
    return WaitUntil([&] { return Events().size() >= count; }, 5s);
  }

  std::string SettingsFile() const { return m_config.Path() + "/korvelanix-keys.conf"; }
  // As --keys writes it: a new file renamed into place.
  void ReplaceSettings(const std::string& text) {
    WriteFile(SettingsFile() + ".new", text);
    ASSERT_EQ(rename((SettingsFile() + ".new").c_str(), SettingsFile().c_str()), 0);
  }

  UsbTestbed m_testbed;
  EmulatedUinput m_uinput{m_testbed};
  EmulatedSwitchBox m_box{m_testbed, {kKorvelanixGuid, 1, 4, 1}};
  TempDir m_runtime;
  TempDir m_config;
  std::unique_ptr<ChildProcess> m_program;
};

TEST_F(SwitchKeysEndToEnd, ReportsTypeExactlyTheirPressesAndReleasesAndUnplugReleases) {
  for (std::uint8_t bits : {0x01, 0x00, 0x01, 0x00}) Send(bits);
  ASSERT_TRUE(WaitForEvents(8)) << m_program->Output();
  EXPECT_EQ(Events(), Space({true, false, true, false}));
  EXPECT_EQ(m_uinput.Devices().size(), 1u);
  EXPECT_EQ(m_uinput.Devices()[0].name, Utf8(ProfileOf(ProductVariant::Korvelanix).displayName));

  // Switch 2 has no key: nothing. Then switch 1 held while the box goes away.
  Send(0x02);
  Send(0x03);
  ASSERT_TRUE(WaitForEvents(10));
  m_box.Unplug();
  ASSERT_TRUE(WaitForEvents(12)) << m_program->Output();
  EXPECT_EQ(Events(), Space({true, false, true, false, true, false}));

  // The end of the program: the device goes, and nothing else was ever typed.
  m_program->Signal(SIGTERM);
  ASSERT_EQ(m_program->WaitExit(5s), 0) << m_program->Output();
  EXPECT_EQ(Events(), Space({true, false, true, false, true, false}));
  EXPECT_EQ(m_uinput.Devices().size(), 1u);
}

TEST_F(SwitchKeysEndToEnd, AKeyHeldWhenTheProgramIsToldToEndIsReleased) {
  Send(0x01);
  ASSERT_TRUE(WaitForEvents(2)) << m_program->Output();
  m_program->Signal(SIGTERM);
  ASSERT_EQ(m_program->WaitExit(5s), 0) << m_program->Output();
  EXPECT_EQ(Events(), Space({true, false}));
}

TEST_F(SwitchKeysEndToEnd, ANewMappingReleasesTheHeldKeyAndTakesEffectAtOnce) {
  Send(0x01);
  ASSERT_TRUE(WaitForEvents(2)) << m_program->Output();
  ReplaceSettings("keys=1=enter\n");
  ASSERT_TRUE(WaitForEvents(4)) << m_program->Output();
  Send(0x00);
  Send(0x01);
  ASSERT_TRUE(WaitForEvents(6)) << m_program->Output();
  EXPECT_EQ(Events(), (std::vector<UinputEvent>{{EV_KEY, KEY_SPACE, 1},
                                                kSync,
                                                {EV_KEY, KEY_SPACE, 0},
                                                kSync,
                                                {EV_KEY, KEY_ENTER, 1},
                                                kSync}));
}

// A writer that creates the file and writes it in two parts, pausing between them: the part
// alone ("keys=1=f1") is no version of the file, and the program keeps what it had (here no
// file: no keys) until the writer closes it.
TEST_F(SwitchKeysEndToEnd, AFileStillBeingWrittenIsNotApplied) {
  ASSERT_EQ(unlink(SettingsFile().c_str()), 0);
  const int fd = open(SettingsFile().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string first = "keys=1=f1", rest = "2\n";
  ASSERT_EQ(write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  std::this_thread::sleep_for(500ms);  // the writer's pause, as an editor or a slow disk makes it
  for (std::uint8_t bits : {0x01, 0x00, 0x01, 0x00}) Send(bits);
  ASSERT_EQ(write(fd, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  ASSERT_EQ(close(fd), 0);
  // The whole file maps F12: switch 1 types it once the close is seen. Any key the part had
  // typed would have come before.
  ASSERT_TRUE(WaitUntil(
      [&] {
        Send(0x01);
        Send(0x00);
        return !Events().empty();
      },
      5s))
      << m_program->Output();
  ASSERT_TRUE(WaitForEvents(4));
  const std::vector<UinputEvent> events = Events();
  EXPECT_EQ(std::vector<UinputEvent>(events.begin(), events.begin() + 4),
            (std::vector<UinputEvent>{{EV_KEY, KEY_F12, 1}, kSync, {EV_KEY, KEY_F12, 0}, kSync}));
}

// truncate(2) closes nothing: the emptied file is taken as complete, with no keys, and the key
// that its old version held goes up.
TEST_F(SwitchKeysEndToEnd, AFileTruncatedToNothingMapsNoKeys) {
  Send(0x01);
  ASSERT_TRUE(WaitForEvents(2)) << m_program->Output();
  ASSERT_EQ(truncate(SettingsFile().c_str(), 0), 0);
  ASSERT_TRUE(WaitForEvents(4)) << m_program->Output();
  EXPECT_EQ(Events(), Space({true, false}));
}

// A file of many lines that cannot be used, written again and again: one log line for each
// version, naming the first bad line and how many there are.
TEST_F(SwitchKeysEndToEnd, AFileOfManyBadLinesIsOneLogLinePerVersion) {
  std::string bad;
  for (int i = 0; i < 2048; ++i) bad += "x\n";
  const std::string line = "switches as keys: " + SettingsFile() +
                           ", line 1: 'x' is not keys=... or debounce=...; skipped (2048 "
                           "problems in all)";
  constexpr int kVersions = 5;
  for (int version = 1; version <= kVersions; ++version) {
    ReplaceSettings(bad);
    ASSERT_TRUE(
        WaitUntil([&] { return Occurrences(m_program->Output(), line) >= 0u + version; }, 5s))
        << m_program->Output().substr(0, 2000);
  }
  EXPECT_EQ(Occurrences(m_program->Output(), "is not keys=..."), 0u + kVersions);
}

}  // namespace
