// The real program (korvelanix.exe) with switches mapped to keys, against an emulated switch
// box and an emulated /dev/uinput (or the X test extension on the test run's X server): exactly
// the presses and releases the reports ask for, a key released when its box goes and when the
// program is told to end, nothing else typed, the settings file taken only when complete, and
// no key held back by a stopped user-interface thread.
#include <fcntl.h>
#include <linux/input.h>
#include <signal.h>
#include <unistd.h>

#include <X11/keysym.h>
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
#include "tests/usb/SwitchKeysProgram.h"
#include "tests/support/x11/KeyEventWindow.h"

using namespace std::chrono_literals;

namespace {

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

class SwitchKeysEndToEnd : public SwitchKeysProgram {
 protected:
  explicit SwitchKeysEndToEnd(bool throughXTest = false)
      : SwitchKeysProgram("keys=1=space\n", throughXTest) {}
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
  // Switch 1 held: the removal of the file is seen when its key goes up.
  Send(0x01);
  ASSERT_TRUE(WaitForEvents(2)) << m_program->Output();
  ASSERT_EQ(unlink(SettingsFile().c_str()), 0);
  ASSERT_TRUE(WaitForEvents(4)) << m_program->Output();
  Send(0x00);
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
        return Events().size() > 4;
      },
      5s))
      << m_program->Output();
  ASSERT_TRUE(WaitForEvents(8));
  const std::vector<UinputEvent> events = Events();
  std::vector<UinputEvent> expected = Space({true, false});
  for (const UinputEvent& e :
       {UinputEvent{EV_KEY, KEY_F12, 1}, kSync, UinputEvent{EV_KEY, KEY_F12, 0}, kSync}) {
    expected.push_back(e);
  }
  EXPECT_EQ(std::vector<UinputEvent>(events.begin(), events.begin() + 8), expected);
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
                           ", line 1: 'x' is not profile=, keys=, a timing or a [profile]; "
                           "skipped (2048 problems in all)";
  constexpr int kVersions = 5;
  for (int version = 1; version <= kVersions; ++version) {
    ReplaceSettings(bad);
    ASSERT_TRUE(
        WaitUntil([&] { return Occurrences(m_program->Output(), line) >= 0u + version; }, 5s))
        << m_program->Output().substr(0, 2000);
  }
  EXPECT_EQ(Occurrences(m_program->Output(), "is not profile=, keys="), 0u + kVersions);
}

// The user-interface thread stopped as a debugger stops it, while the switches move: each
// key goes out while it is stopped (each is waited for before the next report), none comes
// again once it runs, and the memory is as before.
TEST_F(SwitchKeysEndToEnd, AStoppedUserInterfaceThreadHoldsNoKeyBack) {
  Send(0x01);
  Send(0x00);
  ASSERT_TRUE(WaitForEvents(4)) << m_program->Output();
  const long before = RssKb(m_program->Pid());
  constexpr int kPresses = 100;
  std::chrono::steady_clock::duration slowest{};
  {
    const StoppedThread stopped(m_program->Pid());
    ASSERT_TRUE(stopped.Stopped()) << stopped.Why();
    for (int i = 0; i < 2 * kPresses; ++i) {
      const auto moved = std::chrono::steady_clock::now();
      Send(i % 2 == 0 ? 0x01 : 0x00);
      ASSERT_TRUE(WaitForEvents(4 + 2 * (i + 1))) << "no key while the thread is stopped";
      slowest = std::max(slowest, std::chrono::steady_clock::now() - moved);
    }
  }
  RecordProperty(
      "slowest_key_ms",
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
  // One more press once it runs: everything before it has been sent, and nothing twice.
  Send(0x01);
  ASSERT_TRUE(WaitForEvents(4 + 4 * kPresses + 2));
  std::vector<bool> downs;
  for (int i = 0; i < 2 * kPresses + 3; ++i) downs.push_back(i % 2 == 0);
  EXPECT_EQ(Events(), Space(downs));
  EXPECT_LE(RssKb(m_program->Pid()) - before, 1024) << before << " kB before the stall";
}

class SwitchKeysThroughXTest : public SwitchKeysEndToEnd {
 protected:
  SwitchKeysThroughXTest() : SwitchKeysEndToEnd(true) {}
  void SetUp() override {
    if (!m_window.Ready()) GTEST_SKIP() << "no DISPLAY";
    SwitchKeysEndToEnd::SetUp();
  }
  KeyEventWindow m_window;  // made before the program starts: it has the focus
};

// The same through the X test extension, whose display connection is the key thread's own: the
// keys go out while the user-interface thread is stopped, and after it none is replayed.
TEST_F(SwitchKeysThroughXTest, AStoppedUserInterfaceThreadHoldsNoKeyBack) {
  const KeyEventWindow::Seen press{true, XK_space}, release{false, XK_space};
  {
    const StoppedThread stopped(m_program->Pid());
    ASSERT_TRUE(stopped.Stopped()) << stopped.Why();
    for (int i = 0; i < 20; ++i) {
      Send(0x01);
      ASSERT_EQ(m_window.Next(1), std::vector<KeyEventWindow::Seen>{press})
          << "no key while the thread is stopped";
      Send(0x00);
      ASSERT_EQ(m_window.Next(1), std::vector<KeyEventWindow::Seen>{release});
    }
  }
  // After the stall: one press and its release, the next events the window gets.
  Send(0x01);
  Send(0x00);
  EXPECT_EQ(m_window.Next(2), (std::vector<KeyEventWindow::Seen>{press, release}))
      << m_program->Output();
}

}  // namespace
