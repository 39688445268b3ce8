// Switches as keys: the published switch byte to presses and releases, on a fake backend and a
// fake clock. Each case is a script of steps and the exact calls the backend sees.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/SwitchKeys.h"
#include "tests/support/FakeInput.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// One action of a script. The kind decides which of the other fields are read; the helpers below
// fill just those and leave the rest at their defaults.
struct Step {
  enum Kind { kBits, kPoll, kUnplug, kMap, kEnd } kind;
  // Milliseconds on the fake clock, read for kBits and kPoll only. Unplugging, remapping and
  // ending take effect without a time.
  std::uint32_t at = 0;
  std::uint8_t bits = 0;
  const char* keys = nullptr;  // kMap
  std::uint32_t debounceMs = 0;
};
Step Bits(std::uint32_t at, std::uint8_t bits) { return {Step::kBits, at, bits}; }
Step Poll(std::uint32_t at) { return {Step::kPoll, at}; }
Step Unplug() { return {Step::kUnplug}; }
// The debounce time is part of the new settings, so leaving it out sets it to 0 and does not keep
// the one the row started with.
Step Map(const char* keys, std::uint32_t debounceMs = 0) {
  return {Step::kMap, 0, 0, keys, debounceMs};
}
Step End() { return {Step::kEnd}; }

// The mapping and debounce time here are configured before the first step runs, and that is what
// opens the backend.
struct KeysCase {
  const char* name;
  const char* keys;
  std::uint32_t debounceMs;
  std::vector<Step> steps;
  std::vector<std::string> sent;  // every call after Open
};

// The list must be one that ParseKeyList accepts, because its result is dereferenced without a
// check. "off" is accepted too and maps no switch.
KeySettings SettingsOf(const char* keys, std::uint32_t debounceMs) {
  std::string error;
  KeySettings settings;
  settings.keys = *ParseKeyList(keys, error);
  settings.debounceMs = debounceMs;
  return settings;
}

// A change at this tick with 20 ms of debounce is due at tick 4, because 0xFFFFFFF0 + 20 wraps to
// 4. Poll(2) comes 18 ms after the change and must send nothing; Poll(4) sends the press.
constexpr std::uint32_t kWrapSoon = 0xFFFFFFF0u;  // the tick count wraps 16 ms later

// Bit 0 is switch 1, and only bits 0 to 4 are switches: 0xE1 adds just high bits to switch 1,
// while 0xE3 also turns on switch 2. A key shared by two switches goes down with the first and up
// with the last. With debounce, each change restarts that switch's wait: after changes at 100, 105
// and 110 the press is due at 130, so Poll(125) sends nothing although 25 ms have passed since the
// first. After a remap, a switch still held must go off and on again before its new key is
// pressed.
const KeysCase kCases[] = {
    {"HeldSwitchIsHeldKeyWithoutRepeat",
     "1=space",
     0,
     {Bits(0, 0x01), Bits(10, 0x01), Bits(2000, 0x01), Bits(3000, 0x00)},
     {"Press(space)", "Release(space)"}},
    {"EveryChangeGoesOutInOrder",
     "1=space",
     0,
     {Bits(0, 0x01), Bits(1, 0x00), Bits(2, 0x01), Bits(3, 0x00)},
     {"Press(space)", "Release(space)", "Press(space)", "Release(space)"}},
    {"SeveralSwitchesOfOneReportInSwitchOrder",
     "1=a,2=b,3=button1",
     0,
     {Bits(0, 0x07), Bits(5, 0x02)},
     {"Press(a)", "Press(b)", "Press(button1)", "Release(a)", "Release(button1)"}},
    {"UnmappedSwitchesAndHighBitsTypeNothing",
     "2=enter",
     0,
     {Bits(0, 0x01), Bits(1, 0xE1), Bits(2, 0xE3), Bits(3, 0x00)},
     {"Press(enter)", "Release(enter)"}},
    {"TwoSwitchesOnOneKeyHoldItTogether",
     "1=space,2=space",
     0,
     {Bits(0, 0x01), Bits(1, 0x03), Bits(2, 0x02), Bits(3, 0x00)},
     {"Press(space)", "Release(space)"}},
    {"UnplugReleasesWhatIsDown",
     "1=space,2=button3",
     0,
     {Bits(0, 0x03), Unplug(), Bits(10, 0x00)},
     {"Press(space)", "Press(button3)", "Release(space)", "Release(button3)"}},
    {"SwitchOnAtReconnectPressesAgain",
     "1=space",
     0,
     {Bits(0, 0x01), Unplug(), Bits(10, 0x01)},
     {"Press(space)", "Release(space)", "Press(space)"}},
    {"EndReleasesWhatIsDown",
     "1=left,2=right",
     0,
     {Bits(0, 0x02), End(), End()},
     {"Press(right)", "Release(right)"}},
    {"NewMappingReleasesAndWaitsForTheNextPress",
     "1=space",
     0,
     {Bits(0, 0x01), Map("1=enter"), Bits(5, 0x01), Bits(6, 0x00), Bits(7, 0x01)},
     {"Press(space)", "Release(space)", "Press(enter)"}},
    {"SameMappingAgainChangesNothing",
     "1=space",
     0,
     {Bits(0, 0x01), Map("1=space"), Bits(5, 0x00)},
     {"Press(space)", "Release(space)"}},
    {"MappingOffReleasesAndSendsNothingMore",
     "1=space",
     0,
     {Bits(0, 0x01), Map("off"), Bits(5, 0x00), Bits(6, 0x01)},
     {"Press(space)", "Release(space)"}},
    {"DebounceSendsAPressOnlyAfterTheSwitchStayed",
     "1=space",
     20,
     {Bits(100, 0x01), Poll(119), Poll(120), Bits(200, 0x00), Poll(219), Poll(220)},
     {"Press(space)", "Release(space)"}},
    {"DebounceDropsABounceShorterThanIt",
     "1=space",
     20,
     {Bits(100, 0x01), Bits(105, 0x00), Bits(110, 0x01), Bits(112, 0x00), Poll(200)},
     {}},
    {"DebounceCountsFromTheLastChange",
     "1=space",
     20,
     {Bits(100, 0x01), Bits(105, 0x00), Bits(110, 0x01), Poll(125), Poll(130)},
     {"Press(space)"}},
    {"DebounceAcrossTheTickCountWrap",
     "1=space",
     20,
     {Bits(kWrapSoon, 0x01), Poll(2), Poll(4)},
     {"Press(space)"}},
    {"DebounceAppliesToEachSwitchOnItsOwn",
     "1=a,2=b",
     10,
     {Bits(0, 0x01), Bits(5, 0x03), Poll(10), Poll(15)},
     {"Press(a)", "Press(b)"}},
    {"UnplugDropsAWaitingChange", "1=space", 10, {Bits(0, 0x01), Unplug(), Poll(50)}, {}},
};

class SwitchKeysScript : public ::testing::TestWithParam<KeysCase> {};

// The inner block ends the life of the SwitchKeys object while the fakes live on. The exact list
// is compared inside it, before the destructor can add releases; the balance of presses and
// releases is counted after it.
TEST_P(SwitchKeysScript, SendsExactlyTheExpectedPressesAndReleases) {
  const KeysCase& c = GetParam();
  FakeSyntheticInput input;
  FakeDebugOutput log;
  std::string whyNot;
  {
    SwitchKeys keys(input, log);
    ASSERT_EQ(keys.Configure(SettingsOf(c.keys, c.debounceMs), whyNot), SwitchKeys::Backend::kOpen);
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case Step::kBits:
          keys.SwitchesChanged(step.bits, step.at);
          break;
        case Step::kPoll:
          keys.Poll(step.at);
          break;
        case Step::kUnplug:
          keys.Disconnected();
          break;
        case Step::kMap:
          // The result is not checked, since "off" needs no backend. A remap that opened the
          // backend a second time would still show, because the expected list holds a single
          // "Open".
          keys.Configure(SettingsOf(step.keys, step.debounceMs), whyNot);
          break;
        case Step::kEnd:
          keys.ReleaseAll();
          break;
      }
    }
    std::vector<std::string> expected{"Open"};
    expected.insert(expected.end(), c.sent.begin(), c.sent.end());
    EXPECT_THAT(input.calls.Entries(), ElementsAreArray(expected));
  }
  // Whatever the script left down went up when the object went (the program's end).
  int down = 0;
  // A script may end with a key down, such as DebounceCountsFromTheLastChange with its lone press.
  // The destructor must then add the release that brings the count back to 0.
  for (const std::string& call : input.calls.Entries()) {
    if (call.starts_with("Press(")) ++down;
    if (call.starts_with("Release(")) --down;
  }
  EXPECT_EQ(down, 0);
  EXPECT_THAT(log.Lines(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(SwitchKeys, SwitchKeysScript, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Default settings map no switch, so reports and an unplug must leave the backend without a single
// call, "Open" included.
TEST(SwitchKeys, NoMappingNeverOpensTheBackend) {
  FakeSyntheticInput input;
  FakeDebugOutput log;
  SwitchKeys keys(input, log);
  std::string whyNot;
  EXPECT_EQ(keys.Configure(KeySettings{}, whyNot), SwitchKeys::Backend::kNotNeeded);
  keys.SwitchesChanged(0x1F, 0);
  keys.SwitchesChanged(0x00, 1);
  keys.Disconnected();
  EXPECT_THAT(input.calls.Entries(), IsEmpty());
}

// While the backend is unavailable, reports neither send keys nor try to open it again. Only the
// next Configure does, which is why exactly two "Open" calls are recorded.
TEST(SwitchKeys, BackendThatCannotOpenSaysWhyAndIsTriedAgainOnTheNextChange) {
  FakeSyntheticInput input;
  input.openResult = false;
  FakeDebugOutput log;
  SwitchKeys keys(input, log);
  std::string whyNot;
  EXPECT_EQ(keys.Configure(SettingsOf("1=space", 0), whyNot), SwitchKeys::Backend::kUnavailable);
  EXPECT_EQ(whyNot, input.openWhyNot);
  keys.SwitchesChanged(0x01, 0);
  keys.SwitchesChanged(0x00, 1);
  input.openResult = true;
  whyNot.clear();
  EXPECT_EQ(keys.Configure(SettingsOf("1=enter", 0), whyNot), SwitchKeys::Backend::kOpen);
  keys.SwitchesChanged(0x01, 2);
  EXPECT_THAT(input.calls.Entries(), ElementsAre("Open", "Open", "Press(enter)"));
}

// A refused press does not count as down, so switching off sends no release, while the next
// switch-on tries again.
TEST(SwitchKeys, RefusedPressIsToldOnceAndNeverReleased) {
  FakeSyntheticInput input;
  input.sendResult = false;
  FakeDebugOutput log;
  SwitchKeys keys(input, log);
  std::string whyNot;
  keys.Configure(SettingsOf("1=space", 0), whyNot);
  // On at ticks 0 and 2, off at 1 and 3: two presses are tried and refused, yet only the first one
  // is logged.
  for (std::uint32_t t = 0; t < 4; ++t) keys.SwitchesChanged(t % 2 == 0 ? 0x01 : 0x00, t);
  EXPECT_THAT(input.calls.Entries(), ElementsAre("Open", "Press(space)", "Press(space)"));
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].priority, LogPriority::kWarning);
}

// The reports are fed in order as pairs of tick and switch byte, then MsUntilDue is asked at now.
// The answer is the time left in milliseconds, or nothing if no change is waiting.
struct DueCase {
  const char* name;
  std::vector<std::pair<std::uint32_t, std::uint8_t>> reports;
  std::uint32_t now;
  std::optional<std::uint32_t> due;
};

// All rows use 20 ms of debounce. In TheSoonestOfTwo, switch 1 is due at 120 and switch 2 at 130,
// so at 112 the answer is 8; the second report repeats switch 1 as on, which does not restart its
// wait. An overdue change gives 0 and not a wrapped unsigned difference.
const DueCase kDue[] = {
    {"NothingWaits", {}, 50, std::nullopt},
    {"OneWaits", {{100, 0x01}}, 105, 15},
    {"TheSoonestOfTwo", {{100, 0x01}, {110, 0x03}}, 112, 8},
    {"OverdueIsZero", {{100, 0x01}}, 500, 0},
    {"ABounceBackLeavesNothing", {{100, 0x01}, {102, 0x00}}, 103, std::nullopt},
};

class SwitchKeysDue : public ::testing::TestWithParam<DueCase> {};

TEST_P(SwitchKeysDue, SaysWhenTheNextWaitingChangeIsDue) {
  FakeSyntheticInput input;
  FakeDebugOutput log;
  SwitchKeys keys(input, log);
  std::string whyNot;
  keys.Configure(SettingsOf("1=a,2=b", 20), whyNot);
  // Poll is not called, so an overdue change is still waiting when the question is asked.
  for (const auto& [at, bits] : GetParam().reports) keys.SwitchesChanged(bits, at);
  EXPECT_EQ(keys.MsUntilDue(GetParam().now), GetParam().due);
}

INSTANTIATE_TEST_SUITE_P(SwitchKeys, SwitchKeysDue, ::testing::ValuesIn(kDue),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
