// The real program with the switch behaviours (modes, long press, combinations, pointer and
// wheel, acceptance and repeat times, profiles) against the emulated box and the emulated
// /dev/uinput, with reports timed around each threshold. A press that must send nothing is
// followed by one that must send something: the events are checked once that one's have come,
// so that "nothing" is seen, not waited for.
#include <linux/input.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/usb/SwitchKeysProgram.h"

using namespace std::chrono_literals;

namespace {

// The example mapping, with a long press of 1 s so that "just before" has room.
const char* const kExample =
    "keys=1=space/pulse,long1=enter,2=button1/latch,3=ctrl+c,4=pointer-right,5=wheel-down\n"
    "long-press=1000\n";

std::vector<UinputEvent> Keys(std::vector<std::pair<int, int>> codeAndValue) {
  std::vector<UinputEvent> events;
  for (const auto& [code, value] : codeAndValue) {
    events.push_back({EV_KEY, static_cast<std::uint16_t>(code), value});
    events.push_back(kSync);
  }
  return events;
}

class SwitchBehaviourEndToEnd : public SwitchKeysProgram {
 protected:
  explicit SwitchBehaviourEndToEnd(const char* settings = kExample) : SwitchKeysProgram(settings) {}
  // Switch `bits` on for `held`, then every switch off.
  void Press(std::uint8_t bits, std::chrono::milliseconds held) {
    Send(bits);
    std::this_thread::sleep_for(held);
    Send(0x00);
  }
};

TEST_F(SwitchBehaviourEndToEnd, TheExampleMappingDoesWhatEachItemSays) {
  // 1: released well before the long-press time: its own action, a pulse, at the release.
  Press(0x01, 300ms);
  EXPECT_EQ(EventsAfter(0, 4), Keys({{KEY_SPACE, 1}, {KEY_SPACE, 0}})) << m_program->Output();
  // 1 held past the time: the long action as a pulse while it is still on, nothing at release.
  Send(0x01);
  EXPECT_EQ(EventsAfter(4, 4), Keys({{KEY_ENTER, 1}, {KEY_ENTER, 0}})) << m_program->Output();
  Send(0x00);
  // 2 latches: the first press holds the button, the next one lets it go.
  Press(0x02, 50ms);
  EXPECT_EQ(EventsAfter(8, 2), Keys({{BTN_LEFT, 1}})) << m_program->Output();
  Press(0x02, 50ms);
  // 3: ctrl goes down before c and comes up after it. (Nothing came at 1's release above.)
  Press(0x04, 50ms);
  EXPECT_EQ(EventsAfter(8, 12), Keys({{BTN_LEFT, 1},
                                      {BTN_LEFT, 0},
                                      {KEY_LEFTCTRL, 1},
                                      {KEY_C, 1},
                                      {KEY_C, 0},
                                      {KEY_LEFTCTRL, 0}}))
      << m_program->Output();

  // 4 moves the pointer right while it is on, and stops at the release.
  Send(0x08);
  ASSERT_TRUE(WaitForEvents(20 + 6)) << m_program->Output();
  Send(0x00);
  // 5 (hold): a wheel step at once, and more while it is held.
  Send(0x10);
  ASSERT_TRUE(WaitUntil(
      [&] {
        int wheel = 0;
        for (const UinputEvent& e : Events()) wheel += e.type == EV_REL && e.code == REL_WHEEL;
        return wheel >= 2;
      },
      5s))
      << m_program->Output();
  Send(0x00);
  bool pointerDone = false;
  int moved = 0, wheel = 0;
  for (const UinputEvent& e : EventsAfter(20, 0)) {
    if (e.type == EV_REL && e.code == REL_X) {
      EXPECT_FALSE(pointerDone) << "the pointer moved after a wheel step";
      EXPECT_GT(e.value, 0);
      moved += e.value;
    } else if (e.type == EV_REL && e.code == REL_WHEEL) {
      pointerDone = true;
      EXPECT_EQ(e.value, -1);
      ++wheel;
    } else {
      EXPECT_EQ(e, kSync) << "only moves and wheel steps after the combination";
    }
  }
  EXPECT_GT(moved, 0);
  EXPECT_GE(wheel, 2);
}

TEST_F(SwitchBehaviourEndToEnd, ALatchedButtonIsReleasedAtUnplug) {
  Press(0x02, 50ms);
  EXPECT_EQ(EventsAfter(0, 2), Keys({{BTN_LEFT, 1}})) << m_program->Output();
  m_box.Unplug();
  EXPECT_EQ(EventsAfter(0, 4), Keys({{BTN_LEFT, 1}, {BTN_LEFT, 0}})) << m_program->Output();
}

TEST_F(SwitchBehaviourEndToEnd, ALatchedButtonAndAMovingPointerStopAtExit) {
  Press(0x02, 50ms);
  EXPECT_EQ(EventsAfter(0, 2), Keys({{BTN_LEFT, 1}})) << m_program->Output();
  Send(0x08);  // the pointer moves while the program is told to end
  ASSERT_TRUE(WaitForEvents(2 + 2)) << m_program->Output();
  m_program->Signal(SIGTERM);
  ASSERT_EQ(m_program->WaitExit(5s), 0) << m_program->Output();
  const std::vector<UinputEvent> events = Events();
  ASSERT_GE(events.size(), 6u);
  EXPECT_EQ(std::vector<UinputEvent>(events.end() - 2, events.end()), Keys({{BTN_LEFT, 0}}));
}

// Acceptance 300 ms and a lock-out of 1500 ms after each counted press, for two switches.
class SwitchTimingsEndToEnd : public SwitchBehaviourEndToEnd {
 protected:
  SwitchTimingsEndToEnd()
      : SwitchBehaviourEndToEnd("keys=1=a/pulse,2=b/pulse\naccept-time=300\nignore-repeat=1500\n") {
  }
};

TEST_F(SwitchTimingsEndToEnd, AShortPressAndARepeatWithinTheLockOutSendNothing) {
  Press(0x01, 100ms);  // 200 ms short of acceptance
  Send(0x01);          // held until it counts: one pulse
  EXPECT_EQ(EventsAfter(0, 4), Keys({{KEY_A, 1}, {KEY_A, 0}})) << m_program->Output();
  const auto counted = std::chrono::steady_clock::now();
  Send(0x00);
  // Begins about 100 ms after the counted press, held well past acceptance: locked out.
  std::this_thread::sleep_for(100ms);
  Press(0x01, 600ms);
  // Switch 2 has a lock-out of its own: its press counts.
  Send(0x02);
  EXPECT_EQ(EventsAfter(4, 4), Keys({{KEY_B, 1}, {KEY_B, 0}})) << m_program->Output();
  Send(0x00);
  // Begins 300 ms after the lock-out has run out: counts again.
  std::this_thread::sleep_until(counted + 1800ms);
  Send(0x01);
  EXPECT_EQ(EventsAfter(8, 4), Keys({{KEY_A, 1}, {KEY_A, 0}})) << m_program->Output();
  Send(0x00);
  EXPECT_EQ(Events().size(), 12u);
}

// The active profile drives the switches; another profile's settings do nothing until it is
// made active.
class SwitchProfilesEndToEnd : public SwitchBehaviourEndToEnd {
 protected:
  SwitchProfilesEndToEnd()
      : SwitchBehaviourEndToEnd(
            "profile=home\n[home]\nkeys=1=space\n[school]\nkeys=1=enter/latch\n") {}
};

TEST_F(SwitchProfilesEndToEnd, OnlyTheActiveProfileActsAndAChangeReleasesWhatItHeld) {
  Send(0x01);
  EXPECT_EQ(EventsAfter(0, 2), Keys({{KEY_SPACE, 1}})) << m_program->Output();
  ReplaceSettings("profile=school\n[home]\nkeys=1=space\n[school]\nkeys=1=enter/latch\n");
  EXPECT_EQ(EventsAfter(0, 4), Keys({{KEY_SPACE, 1}, {KEY_SPACE, 0}})) << m_program->Output();
  Send(0x00);  // the switch that was on at the change counts from its next press
  Press(0x01, 50ms);
  EXPECT_EQ(EventsAfter(4, 2), Keys({{KEY_ENTER, 1}})) << m_program->Output();
  // A change of the other profile only leaves the latch as it is.
  ReplaceSettings("profile=school\n[home]\nkeys=1=tab\n[school]\nkeys=1=enter/latch\n");
  Press(0x01, 50ms);
  EXPECT_EQ(EventsAfter(4, 4), Keys({{KEY_ENTER, 1}, {KEY_ENTER, 0}})) << m_program->Output();
}

}  // namespace
