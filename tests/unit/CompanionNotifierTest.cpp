// The companion notifier's decisions: which messages, in which order, and when the window is
// looked up at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "publish/CompanionNotifier.h"
#include "tests/support/Fakes.h"

namespace {

// Any non-zero value would do; zero is what the fake reports for an absent window.
constexpr CompanionWindows::WindowRef kCompanion = 0x4A1;

// The defaulted comparison lets whole vectors be compared, so a missing, extra or misplaced
// message fails the test.
struct Message {
  std::uint32_t message;
  std::uintptr_t wParam;
  bool operator==(const Message&) const = default;
};

Message On(std::uintptr_t index) { return {kMsgSwitchOn, index}; }
Message Off(std::uintptr_t index) { return {kMsgSwitchOff, index}; }

// One report as the reader hands it over; the reader stores the byte after each call.
struct Step {
  bool companionPresent;
  std::uint8_t newBits;
};

// The lookups and posts are totals over all steps, not per step.
struct NotifierCase {
  const char* name;
  ProductVariant variant;
  std::uint8_t previousBits;
  std::vector<Step> steps;
  int lookups;
  std::vector<Message> posts;
};

void PrintTo(const NotifierCase& c, std::ostream* out) { *out << c.name; }

class CompanionNotifierTest : public testing::TestWithParam<NotifierCase> {};

TEST_P(CompanionNotifierTest, PostsOneMessagePerChangedSwitchInIndexOrder) {
  const NotifierCase& c = GetParam();
  TestContext test(c.variant);
  test.state.switchBits.store(c.previousBits);

  for (const Step& step : c.steps) {
    test.companion.window = step.companionPresent ? kCompanion : 0;
    CompanionNotifier(test.companion, ProfileOf(c.variant).companionWindowClass,
                      PublishSwitches(test.state.switchBits.load(), step.newBits));
    test.state.switchBits.store(step.newBits);
  }

  const std::vector<std::string> lookups = test.companion.Lookups();
  EXPECT_EQ(static_cast<int>(lookups.size()), c.lookups);
  for (const std::string& lookup : lookups) EXPECT_EQ(lookup, "Lumistrider");

  std::vector<Message> posted;
  for (const FakeCompanionWindows::Posted& post : test.companion.Posts()) {
    EXPECT_EQ(post.window, kCompanion);
    EXPECT_EQ(post.lParam, 0);
    posted.push_back({post.message, post.wParam});
  }
  EXPECT_EQ(posted, c.posts);
}

const ProductVariant kD = ProductVariant::Dravmino;

// Changed bits are the old byte XOR the new one. 0x08 to 0x01 gives 0x09: one lookup, then a
// message each for indexes 0 and 3. 0x80 to 0x42 gives 0xC2, bits 1, 6 and 7, of which only bit 1
// is a switch. 0x20 to 0xC0 changes no switch, yet still costs a lookup, because any difference in
// the byte triggers it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompanionNotifierTest,
    testing::Values(
        NotifierCase{"UnchangedByteLooksNothingUp", kD, 0x05, {{true, 0x05}}, 0, {}},
        NotifierCase{"OnBeforeOffByIndex", kD, 0x08, {{true, 0x01}}, 1, {On(0), Off(3)}},
        NotifierCase{"AllFiveOn", kD, 0x00, {{true, 0x1F}}, 1, {On(0), On(1), On(2), On(3), On(4)}},
        NotifierCase{
            "AllFiveOff", kD, 0x1F, {{true, 0x00}}, 1, {Off(0), Off(1), Off(2), Off(3), Off(4)}},
        NotifierCase{"OnlyBits5To7LookUpAndPostNothing", kD, 0x20, {{true, 0xC0}}, 1, {}},
        NotifierCase{"HighBitsIgnoredBesideARealChange", kD, 0x80, {{true, 0x42}}, 1, {On(1)}},
        NotifierCase{"AbsentCompanionMissesTheChangeForGood",
                     kD,
                     0x00,
                     {{false, 0x02}, {true, 0x00}},
                     2,
                     {Off(1)}},
        NotifierCase{"PreviousConnectionsByteIsTheBaseline", kD, 0x04, {{true, 0x00}}, 1, {Off(2)}},
        NotifierCase{"KorvelanixNeverLooksUpOrPosts",
                     ProductVariant::Korvelanix,
                     0x00,
                     {{true, 0x1F}, {true, 0x00}},
                     0,
                     {}}),
    [](const testing::TestParamInfo<NotifierCase>& info) { return info.param.name; });

}  // namespace
