// The status window's lamps as assistive technology presents them: which name each lamp
// carries and which state text the switch byte and the connection flag give it, on the way
// the refresh step lights the lamps.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "app/Resources.h"
#include "ui/StatusAccessibility.h"
#include "ui/StatusRefresh.h"

namespace {

TEST(StatusLampNames, EachLampHasItsOwnNameAndNothingElseHasOne) {
  struct NameCase {
    int lamp;
    std::u16string name;
    std::u16string litControlName;
  };
  const NameCase cases[] = {
      {0, u"スイッチ1", u"スイッチ1"},
      {1, u"スイッチ2", u"スイッチ2"},
      {2, u"スイッチ3", u"スイッチ3"},
      {3, u"スイッチ4", u"スイッチ4"},
      {4, u"スイッチ5", u"スイッチ5"},
      {kConnectionLamp, u"接続状態", KSW_U16(KSW_TEXT_TIP_CONNECTED)},
      {-1, u"", u""},
      {kStatusLampCount, u"", u""},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.lamp);
    EXPECT_EQ(StatusLampName(c.lamp), c.name);
    EXPECT_EQ(LitLampControlName(c.lamp), c.litControlName);
    if (!c.name.empty()) {
      EXPECT_FALSE(StatusLampStateText(c.lamp, true).empty());
    } else {
      EXPECT_TRUE(StatusLampStateText(c.lamp, true).empty());
      EXPECT_TRUE(StatusLampStateText(c.lamp, false).empty());
    }
  }
}

// The state texts of lamps 1..5 and the connection lamp for a switch byte and flag, as the
// refresh step lights the lamps from them.
struct StateCase {
  const char* name;
  std::uint8_t bits;
  bool connected;
  std::array<const char16_t*, kStatusLampCount> states;
};

constexpr const char16_t* kOn = u"オン";
constexpr const char16_t* kOff = u"オフ";
constexpr const char16_t* kConnected = KSW_U16(KSW_TEXT_TIP_CONNECTED);
constexpr const char16_t* kNotConnected = KSW_U16(KSW_TEXT_TIP_DISCONNECTED);

const StateCase kStateCases[] = {
    {"AllOffNotConnected", 0x00, false, {kOff, kOff, kOff, kOff, kOff, kNotConnected}},
    {"AllOffConnected", 0x00, true, {kOff, kOff, kOff, kOff, kOff, kConnected}},
    {"FirstAndThird", 0b00101, true, {kOn, kOff, kOn, kOff, kOff, kConnected}},
    {"FifthOnly", 0b10000, true, {kOff, kOff, kOff, kOff, kOn, kConnected}},
    {"AllFive", 0b11111, false, {kOn, kOn, kOn, kOn, kOn, kNotConnected}},
    {"HighBitsNameNoLamp", 0b11100000, true, {kOff, kOff, kOff, kOff, kOff, kConnected}},
    {"HighBitsBesideSecond", 0b10100010, true, {kOff, kOn, kOff, kOff, kOff, kConnected}},
};

class StatusLampStates : public ::testing::TestWithParam<StateCase> {};

TEST_P(StatusLampStates, FollowTheSwitchByteAndTheConnection) {
  const StateCase& c = GetParam();
  // From a display that differs in every lamp, so that the step lights all of them anew.
  const RefreshDecision d =
      DecideRefresh(static_cast<std::uint8_t>(~c.bits), !c.connected, c.bits, c.connected);
  ASSERT_TRUE(d.changed);
  for (int lamp = 0; lamp < kLedCount; ++lamp) {
    EXPECT_EQ(StatusLampStateText(lamp, d.ledVisible[lamp]), c.states[lamp]) << "lamp " << lamp;
  }
  EXPECT_EQ(StatusLampStateText(kConnectionLamp, d.markVisible), c.states[kConnectionLamp]);
}

INSTANTIATE_TEST_SUITE_P(Bytes, StatusLampStates, ::testing::ValuesIn(kStateCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
