// The switch actions as typed: every form reads back as it prints, every wrong form is refused
// with one line that says what is wrong, and the timings keep to their ranges.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "input/SwitchActions.h"

namespace {

using ::testing::HasSubstr;

// A row is either accepted or refused, and a null formatted decides which. The printed form may
// differ from the typed text, because case, blanks, modifier order and default modes are
// normalised.
struct BindingsCase {
  const char* text;
  const char* formatted;  // null: refused
  // Must be set wherever formatted is null, since HasSubstr builds a string from it. It is a
  // fragment, so the rest of the message may change freely.
  const char* errorPart;
};

// A mode is printed only when it differs from the default, which is hold for a switch alone and
// pulse once it has a long action. So "1=space/pulse" keeps its mode, while "1=a/pulse,long1=b"
// prints as "1=a,long1=b". The last row expects the escape byte to come back as '?' in the
// message.
const BindingsCase kBindings[] = {
    // Today's forms read as before.
    {"1=space,2=enter,3=button1", "1=space,2=enter,3=button1", nullptr},
    {"off", "off", nullptr},
    {" OFF ", "off", nullptr},
    // The example of the manual, and every action kind and mode.
    {"1=space/pulse,long1=enter,2=button1/latch,3=ctrl+c,4=pointer-right,5=wheel-down",
     "1=space,long1=enter,2=button1/latch,3=ctrl+c,4=pointer-right,5=wheel-down", nullptr},
    {"1 = Space / PULSE , 2=Shift+Tab/hold", "1=space/pulse,2=shift+tab", nullptr},
    {"3=CTRL+SHIFT+S", "3=ctrl+shift+s", nullptr},
    {"3=shift+ctrl+s", "3=ctrl+shift+s", nullptr},
    {"4=alt+f4,5=super+d", "4=alt+f4,5=super+d", nullptr},
    {"1=delete,2=insert,3=menu", "1=delete,2=insert,3=menu", nullptr},
    {"1=pointer-up/latch,2=pointer-left/pulse,3=wheel-up/pulse",
     "1=pointer-up/latch,"
     "2=pointer-left/pulse,"
     "3=wheel-up/pulse",
     nullptr},
    {"long2=escape", "long2=escape", nullptr},
    {"1=a/pulse,long1=b", "1=a,long1=b", nullptr},
    // Refusals, each one line.
    {"1=space/toggle", nullptr, "'toggle' is no mode"},
    {"1=ctrl+", nullptr, "names no key after its modifiers"},
    {"1=ctrl", nullptr, "names no key after its modifiers"},
    {"1=a+b", nullptr, "names two keys"},
    {"1=ctrl+button1", nullptr, "modifiers go with a key only"},
    {"1=shift+pointer-up", nullptr, "modifiers go with a key only"},
    {"1=alt+wheel-down", nullptr, "modifiers go with a key only"},
    {"long6=enter", nullptr, "'long6' is no switch"},
    {"6=enter", nullptr, "'6' is no switch"},
    {"1=space/hold,long1=enter", nullptr, "cannot be hold"},
    {"long1=enter,1=space/latch", nullptr, "cannot be latch"},
    {"1=space,1=enter", nullptr, "switch 1 is given twice"},
    {"long2=a,long2=b", nullptr, "long2 is given twice"},
    {"long1=enter/pulse", nullptr, "takes no mode"},
    {"1=meta", nullptr, "'meta' is no key name"},
    {"1=", nullptr, "is not switch=action"},
    {"space", nullptr, "is not switch=action"},
    {"", nullptr, "no mapping given"},
    {"1=f13\x1b[2J", nullptr, "'f13?[2J' is no key name"},
};

class Bindings : public ::testing::TestWithParam<BindingsCase> {};

TEST_P(Bindings, ReadBackAsPrintedOrRefusedWithOneLine) {
  const BindingsCase& c = GetParam();
  std::string error;
  const auto bindings = ParseBindings(c.text, error);
  if (c.formatted != nullptr) {
    // Stops here on a refusal, because the next lines dereference the result.
    ASSERT_TRUE(bindings) << error;
    EXPECT_EQ(FormatBindings(*bindings), c.formatted);
    // Compares whole optionals, so a printed form that is refused fails as well as one that reads
    // back with another mode or action.
    EXPECT_EQ(ParseBindings(FormatBindings(*bindings), error), bindings);
  } else {
    EXPECT_FALSE(bindings);
    EXPECT_THAT(error, HasSubstr(c.errorPart));
    // Finds a newline anywhere, so a message that ends its own line fails too.
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
  }
}

// Without a name generator the cases are named by row index, so inserting a row renumbers those
// after it.
INSTANTIATE_TEST_SUITE_P(SwitchActions, Bindings, ::testing::ValuesIn(kBindings));

TEST(SwitchActions, ALongActionMakesTheSwitchsOwnActionAPulse) {
  std::string error;
  const auto bindings = ParseBindings("2=enter,long2=escape", error);
  ASSERT_TRUE(bindings) << error;
  // Bindings are indexed from zero, so [1] is switch 2. No mode was typed; "2=enter" alone would
  // be hold.
  EXPECT_EQ((*bindings)[1].mode, SwitchMode::kPulse);
  EXPECT_EQ((*bindings)[1].longAction, (SwitchAction{ActionKind::kKey, InputKey::Escape}));
  EXPECT_TRUE(AnyAction(*bindings));
  EXPECT_FALSE(AnyAction(SwitchBindings{}));
}

struct TimingCase {
  const char* name;
  const char* text;
  bool accepted;
};

// Limits are probed on both sides where listed: long-press refuses 199 and takes 200, takes 5000
// and refuses 5001. A minus sign, a trailing unit and empty text are refused, not read as some
// number.
const TimingCase kTimings[] = {
    {"accept-time", "0", true},       {"accept-time", "5000", true},
    {"accept-time", "5001", false},   {"ignore-repeat", "5000", true},
    {"ignore-repeat", "-1", false},   {"debounce", "1000", true},
    {"debounce", "1001", false},      {"long-press", "199", false},
    {"long-press", "200", true},      {"long-press", "5000", true},
    {"long-press", "5001", false},    {"pointer-speed", "19", false},
    {"pointer-speed", "20", true},    {"pointer-speed", "2000", true},
    {"pointer-speed", "2001", false}, {"accept-time", "10ms", false},
    {"accept-time", "", false},
};

TEST(SwitchTimings, EachKeepsToItsRangeAndSaysItInOneLine) {
  for (const TimingCase& c : kTimings) {
    const TimingRule* rule = FindTimingRule(c.name);
    // The rule is dereferenced below, so an unknown name ends the whole test, not just its row.
    ASSERT_NE(rule, nullptr) << c.name;
    std::string error;
    EXPECT_EQ(ParseTiming(*rule, c.text, error).has_value(), c.accepted) << c.name << " " << c.text;
    if (!c.accepted) {
      EXPECT_THAT(error, HasSubstr(std::string("is no ") + c.name)) << error;
    }
  }
  // The tail of "pointer-speed" must not match; lookup needs the full name.
  EXPECT_EQ(FindTimingRule("speed"), nullptr);
  // The defaults change nothing: no timing of their own, the long press and speed as stated.
  const SwitchTimings defaults;
  // The values are unsigned, so a zero sum stands for all three being zero.
  EXPECT_EQ(defaults.acceptMs + defaults.ignoreRepeatMs + defaults.debounceMs, 0u);
  EXPECT_EQ(defaults.longPressMs, 800u);
  // At this speed a held pointer moves 6 px per 20 ms step.
  EXPECT_EQ(defaults.pointerSpeed, 300u);
}

}  // namespace
