// The switch behaviours on a fake clock: each mode with each timing, long presses around their
// time, ignore-repeat at its edge, latches across an unplug and a change, combinations in
// order, the pointer's steps and speed, and no timer while nothing is on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "input/SwitchBehaviour.h"
#include "input/SwitchActions.h"

namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// What went out, with the tick it went out at: "120 ctrl+", "120 c-", "40 move 6,0",
// "0 wheel 1", "0 sent 1" (switch number).
class Recorder : public SwitchOutput {
 public:
  std::uint32_t now = 0;
  std::vector<std::string> events;
  bool withSent = false;

  void Key(InputKey key, bool down) override {
    Add(std::string(kInputKeyNames[IndexOf(key)]) + (down ? "+" : "-"));
  }
  void MovePointer(int dx, int dy) override {
    Add("move " + std::to_string(dx) + "," + std::to_string(dy));
  }
  void Scroll(int steps) override { Add("wheel " + std::to_string(steps)); }
  void ActionSent(int switchIndex) override {
    if (withSent) Add("sent " + std::to_string(switchIndex + 1));
  }

 private:
  void Add(const std::string& what) { events.push_back(std::to_string(now) + " " + what); }
};

// Drives the behaviour as the key outlet does: the switch byte at given ticks, and between
// them the one timer that MsUntilDue asks for.
class Driver {
 public:
  Driver(const char* bindings, SwitchTimings timings = {}, std::uint32_t start = 0)
      : m_behaviour(m_out) {
    m_out.now = start;
    std::string error;
    const auto parsed = ParseBindings(bindings, error);
    EXPECT_TRUE(parsed) << error;
    if (parsed) m_behaviour.Configure(*parsed, timings);
  }

  // Runs the timer up to `ms` ticks after the start, then publishes `bits` there.
  void At(std::uint32_t ms, std::uint8_t bits) {
    RunUntil(ms);
    m_behaviour.SwitchesChanged(bits, m_out.now);
  }
  // Runs the timer up to `ms` ticks after the start.
  void RunUntil(std::uint32_t ms) {
    const std::uint32_t until = m_start + ms;
    while (const auto due = m_behaviour.MsUntilDue(m_out.now)) {
      if (static_cast<std::int32_t>(until - (m_out.now + *due)) < 0) break;
      m_out.now += *due;
      m_behaviour.Poll(m_out.now);
    }
    m_out.now = until;
  }

  SwitchBehaviour& Behaviour() { return m_behaviour; }
  Recorder& Out() { return m_out; }
  // The events with their ticks counted from the start.
  std::vector<std::string> Events() const {
    std::vector<std::string> events;
    for (const std::string& event : m_out.events) {
      const std::size_t blank = event.find(' ');
      const auto tick = static_cast<std::uint32_t>(std::stoul(event.substr(0, blank)));
      events.push_back(std::to_string(tick - m_start) + event.substr(blank));
    }
    return events;
  }

 private:
  Recorder m_out;
  SwitchBehaviour m_behaviour;
  std::uint32_t m_start = m_out.now;
};

struct Step {
  std::uint32_t at;
  std::uint8_t bits;
};

struct Case {
  const char* name;
  const char* bindings;
  SwitchTimings timings;
  std::vector<Step> steps;
  std::uint32_t until;  // the timer runs up to here after the last step
  std::vector<std::string> expected;
};

SwitchTimings Timings(std::uint32_t accept, std::uint32_t ignore = 0, std::uint32_t debounce = 0,
                      std::uint32_t longPress = 800, std::uint32_t speed = 300) {
  return {accept, ignore, debounce, longPress, speed};
}

const Case kCases[] = {
    {"HoldIsDownWhileOn", "1=space", {}, {{0, 1}, {50, 0}}, 100, {"0 space+", "50 space-"}},
    {"PulseGoesOutAsThePressCountsHoweverLongItIsHeld",
     "1=space/pulse",
     {},
     {{0, 1}, {900, 0}},
     1000,
     {"0 space+", "0 space-"}},
    {"LatchPressesOnTheFirstTurnOnAndReleasesOnTheNext",
     "1=button1/latch",
     {},
     {{0, 1}, {50, 0}, {100, 1}, {150, 0}},
     200,
     {"0 button1+", "100 button1-"}},
    {"ModifiersGoDownBeforeTheKeyAndUpAfterIt",
     "1=ctrl+shift+s",
     {},
     {{0, 1}, {40, 0}},
     100,
     {"0 ctrl+", "0 shift+", "0 s+", "40 s-", "40 shift-", "40 ctrl-"}},
    {"APulsedCombinationIsWholeAtOnce",
     "1=alt+f4/pulse",
     {},
     {{0, 1}, {40, 0}},
     100,
     {"0 alt+", "0 f4+", "0 f4-", "0 alt-"}},
    {"TwoSwitchesOnOneKeyHoldItTogether",
     "1=space,2=space",
     {},
     {{0, 1}, {10, 3}, {20, 2}, {30, 0}},
     100,
     {"0 space+", "30 space-"}},
    // Acceptance: a shorter press sends nothing; a long enough one goes down once it has
    // stayed on that long and up at its release.
    {"AcceptanceDropsAShortPressAndDelaysALongOne",
     "1=space",
     Timings(100),
     {{0, 1}, {99, 0}, {200, 1}, {400, 0}},
     500,
     {"300 space+", "400 space-"}},
    {"AcceptanceDelaysAPulse",
     "1=enter/pulse",
     Timings(100),
     {{0, 1}, {250, 0}},
     300,
     {"100 enter+", "100 enter-"}},
    // Ignore-repeat: a press beginning within the time of the counted one is ignored with its
    // release; one at the edge counts.
    {"IgnoreRepeatDropsASecondPressWithinItsTime",
     "1=space",
     Timings(0, 300),
     {{0, 1}, {50, 0}, {100, 1}, {150, 0}, {299, 1}, {320, 0}, {400, 1}, {450, 0}},
     500,
     {"0 space+", "50 space-", "400 space+", "450 space-"}},
    {"IgnoreRepeatCountsAPressRightAtItsEdge",
     "1=space/pulse",
     Timings(0, 300),
     {{0, 1}, {50, 0}, {300, 1}, {350, 0}},
     400,
     {"0 space+", "0 space-", "300 space+", "300 space-"}},
    {"IgnoreRepeatCountsFromTheAcceptedPress",
     "1=space/pulse",
     Timings(100, 300),
     {{0, 1}, {150, 0}, {350, 1}, {400, 0}, {420, 1}, {600, 0}},
     700,
     {"100 space+", "100 space-", "520 space+", "520 space-"}},
    // Long press: released just before the time gives the switch's own pulse, held to the
    // time gives the long action and nothing at the release.
    {"LongPressReleasedJustBeforeItsTimeSendsTheOwnAction",
     "1=space,long1=enter",
     {},
     {{0, 1}, {799, 0}},
     2000,
     {"799 space+", "799 space-"}},
    {"LongPressHeldToItsTimeSendsTheLongActionOnly",
     "1=space,long1=enter",
     {},
     {{0, 1}, {800, 0}, {1000, 1}, {2500, 0}},
     3000,
     {"800 enter+", "800 enter-", "1800 enter+", "1800 enter-"}},
    {"LongPressWithAcceptanceDropsAShortPress",
     "1=space,long1=ctrl+c",
     Timings(100, 0, 0, 500),
     {{0, 1}, {60, 0}, {100, 1}, {300, 0}},
     1000,
     {"300 space+", "300 space-"}},
    {"LongPressTimeCanBeSet",
     "1=space,long1=enter",
     Timings(0, 0, 0, 200),
     {{0, 1}, {250, 0}},
     300,
     {"200 enter+", "200 enter-"}},
    // Debounce: a bounce shorter than it sends nothing; a change that stands goes out after it.
    {"DebounceSwallowsABounceAndDelaysAChange",
     "1=space",
     Timings(0, 0, 30),
     {{0, 1}, {10, 0}, {20, 1}, {100, 0}},
     200,
     {"50 space+", "130 space-"}},
    {"DebounceThenAcceptance",
     "1=space",
     Timings(100, 0, 30),
     {{0, 1}, {200, 0}},
     300,
     {"130 space+", "230 space-"}},
    // The pointer at 300 px/s: 6 px every 20 ms while held, 30 px for a pulse, and a latch
    // that moves on after the release until the next press.
    {"PointerHoldMovesAtItsSpeedWhileOn",
     "4=pointer-right",
     {},
     {{0, 8}, {100, 0}},
     300,
     {"20 move 6,0", "40 move 6,0", "60 move 6,0", "80 move 6,0", "100 move 6,0"}},
    {"PointerSpeedIsPixelsPerSecond",
     "4=pointer-up",
     Timings(0, 0, 0, 800, 50),
     {{0, 8}, {100, 0}},
     300,
     {"20 move 0,-1", "40 move 0,-1", "60 move 0,-1", "80 move 0,-1", "100 move 0,-1"}},
    {"PointerPulseIsOneStep",
     "4=pointer-left/pulse",
     {},
     {{0, 8}, {500, 0}},
     600,
     {"0 move -30,0"}},
    {"PointerLatchMovesUntilTheNextPress",
     "4=pointer-down/latch",
     {},
     {{0, 8}, {10, 0}, {60, 8}, {70, 0}},
     200,
     {"20 move 0,6", "40 move 0,6", "60 move 0,6"}},
    {"WheelPulseIsOneStepPerPress",
     "5=wheel-down/pulse",
     {},
     {{0, 16}, {500, 0}, {600, 16}, {700, 0}},
     800,
     {"0 wheel -1", "600 wheel -1"}},
    {"WheelHoldRepeatsItsStepWhileHeld",
     "5=wheel-up",
     {},
     {{0, 16}, {450, 0}},
     1000,
     {"0 wheel 1", "200 wheel 1", "400 wheel 1"}},
};

class SwitchBehaviourCase : public ::testing::TestWithParam<Case> {};

TEST_P(SwitchBehaviourCase, SendsExactlyWhatItsSettingsSay) {
  const Case& c = GetParam();
  Driver driver(c.bindings, c.timings);
  for (const Step& step : c.steps) driver.At(step.at, step.bits);
  driver.RunUntil(c.until);
  EXPECT_THAT(driver.Events(), ElementsAreArray(c.expected));
  EXPECT_FALSE(driver.Behaviour().MsUntilDue(driver.Out().now)) << "a timer runs while all is off";
}

INSTANTIATE_TEST_SUITE_P(SwitchBehaviour, SwitchBehaviourCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What stays down or moves stops at an unplug, a change of settings and the end; a switch
// still on after a change does nothing until it has gone off.
TEST(SwitchBehaviour, LatchedAndHeldActionsStopAtUnplugChangeAndEnd) {
  {
    Driver driver("1=space/latch,4=pointer-right/latch");
    driver.At(0, 1);
    driver.At(10, 0);
    driver.At(20, 8);
    driver.At(30, 0);
    driver.RunUntil(40);
    driver.Behaviour().Disconnected();
    EXPECT_THAT(driver.Events(), ElementsAreArray({"0 space+", "40 move 6,0", "40 space-"}));
    EXPECT_FALSE(driver.Behaviour().MsUntilDue(40));
  }
  {
    Driver driver("1=ctrl+c");
    driver.At(0, 1);
    std::string error;
    driver.Behaviour().Configure(*ParseBindings("1=enter", error), {});
    driver.At(50, 1);
    driver.At(60, 0);
    driver.At(70, 1);
    EXPECT_THAT(driver.Events(),
                ElementsAreArray({"0 ctrl+", "0 c+", "0 c-", "0 ctrl-", "70 enter+"}));
    driver.Behaviour().ReleaseAll();
    driver.At(80, 0);
    EXPECT_EQ(driver.Events().back(), "70 enter-");
  }
}

TEST(SwitchBehaviour, NoTimerWhileNothingIsOnWhateverTheTimings) {
  Driver driver("1=space,long1=enter,2=pointer-left,3=wheel-up", Timings(100, 300, 30, 800));
  EXPECT_FALSE(driver.Behaviour().MsUntilDue(0));
  driver.At(0, 7);
  EXPECT_TRUE(driver.Behaviour().MsUntilDue(0));
  driver.At(1000, 0);
  driver.RunUntil(2000);
  EXPECT_FALSE(driver.Behaviour().MsUntilDue(driver.Out().now));
  // Nothing mapped: nothing is ever due, whatever the switches do.
  Driver none("off", Timings(100, 300, 30));
  none.At(0, 31);
  EXPECT_FALSE(none.Behaviour().MsUntilDue(0));
  EXPECT_THAT(none.Events(), IsEmpty());
}

TEST(SwitchBehaviour, TheTickCountMayWrap) {
  Driver driver("1=space,long1=enter", Timings(100), 0xFFFFFF00u);
  driver.At(0, 1);
  driver.At(500, 0);
  driver.At(600, 1);
  driver.RunUntil(1500);
  EXPECT_THAT(driver.Events(),
              ElementsAreArray({"500 space+", "500 space-", "1400 enter+", "1400 enter-"}));
}

TEST(SwitchBehaviour, EveryActionThatGoesOutIsToldForItsSwitch) {
  Driver driver("1=space,long1=enter,2=wheel-up/pulse", Timings(100));
  driver.Out().withSent = true;
  driver.At(0, 1);
  driver.At(50, 0);   // shorter than the acceptance: nothing
  driver.At(100, 2);  // switch 2's pulse
  driver.At(300, 0);
  driver.At(400, 1);
  driver.RunUntil(1300);  // switch 1's long action
  EXPECT_THAT(driver.Events(), ElementsAreArray({"200 wheel 1", "200 sent 2", "1200 enter+",
                                                 "1200 enter-", "1200 sent 1"}));
}

}  // namespace
