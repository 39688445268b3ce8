// The desktop notices' decisions (which notice when, when to ask for the tray again) and their
// texts, as tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ui/DesktopNotices.h"

namespace {

using P = DeviceProblem;
using N = DesktopNotice;

// One call of NextDesktopNotice: the tick, the problem and whether the tray is there go in, and
// the notice expected back closes the row.
struct NoticeStep {
  std::uint32_t tick;
  P problem;
  bool tray;
  N expected;
};
// The steps run in order on one state, so a row's expectation depends on the rows before it;
// inserting or moving a step can change the later ones.
struct NoticeCase {
  const char* name;
  std::vector<NoticeStep> steps;
};

class DesktopNoticeCases : public testing::TestWithParam<NoticeCase> {};

TEST_P(DesktopNoticeCases, TellEachStandingProblemOnce) {
  // Created once per case, outside the loop: it carries what has been told and since when a
  // condition has stood from one call to the next.
  DesktopNoticeState state;
  int i = 0;
  for (const NoticeStep& step : GetParam().steps) {
    SCOPED_TRACE(testing::Message() << "step " << i++ << " at " << step.tick);
    EXPECT_EQ(NextDesktopNotice(state, step.problem, step.tray, step.tick), step.expected);
  }
}

// Short names keep the table readable. Its times are written in terms of the real settle
// constants, so the cases follow when those change, as long as S is not above T: the case with
// both notices due expects the device problem to be ripe at T.
constexpr std::uint32_t S = kNoticeSettleMs;
constexpr std::uint32_t T = kTrayNoticeSettleMs;
// This is 4,096 below the wrap of a 32-bit tick, so kWrapBase + S passes zero once S is at least
// 4,096. The elapsed time must then come from unsigned subtraction, not from comparing ticks.
constexpr std::uint32_t kWrapBase = 0xFFFFF000u;

// The settle time is inclusive: a problem first seen at 100 is silent at 100 + S - 1 and told at
// 100 + S. Another problem starts its own wait, so one seen from S + 1 is told at 2 * S + 1. A
// connection makes the same problem tellable again only after standing for S itself: from S + 1 to
// 2 * S + 1 is enough, a single tick is not. One call returns one notice, so when both are due at
// T the device problem comes first and the tray follows on the next call.
INSTANTIATE_TEST_SUITE_P(
    Table, DesktopNoticeCases,
    testing::Values(NoticeCase{"NoPermissionStandingIsToldOnce",
                               {{0, P::kNone, true, N::kNone},
                                {100, P::kNoPermission, true, N::kNone},
                                {100 + S - 1, P::kNoPermission, true, N::kNone},
                                {100 + S, P::kNoPermission, true, N::kNoPermission},
                                {100 + 10 * S, P::kNoPermission, true, N::kNone}}},
                    NoticeCase{"APermissionLateAtPlugInIsNotTold",
                               {{0, P::kNotFound, true, N::kNone},
                                {S, P::kNotFound, true, N::kNone},
                                {S + 100, P::kNoPermission, true, N::kNone},
                                {S + 3100, P::kNone, true, N::kNone},
                                {S + 3100 + 2 * S, P::kNone, true, N::kNone}}},
                    NoticeCase{"BusyThenNoPermissionAreTwoNotices",
                               {{0, P::kBusy, true, N::kNone},
                                {S, P::kBusy, true, N::kBusy},
                                {S + 1, P::kNoPermission, true, N::kNone},
                                {2 * S + 1, P::kNoPermission, true, N::kNoPermission}}},
                    NoticeCase{"TheSameProblemAfterAConnectionIsToldAgain",
                               {{0, P::kNoPermission, true, N::kNone},
                                {S, P::kNoPermission, true, N::kNoPermission},
                                {S + 1, P::kNone, true, N::kNone},
                                {2 * S + 1, P::kNone, true, N::kNone},
                                {2 * S + 2, P::kNoPermission, true, N::kNone},
                                {3 * S + 2, P::kNoPermission, true, N::kNoPermission}}},
                    NoticeCase{"AShortConnectionDoesNotRepeatIt",
                               {{0, P::kNoPermission, true, N::kNone},
                                {S, P::kNoPermission, true, N::kNoPermission},
                                {S + 1, P::kNone, true, N::kNone},
                                {S + 2, P::kNoPermission, true, N::kNone},
                                {3 * S, P::kNoPermission, true, N::kNone}}},
                    NoticeCase{"NoBoxAndOtherFailuresAreNotTold",
                               {{0, P::kNotFound, true, N::kNone},
                                {2 * S, P::kNotFound, true, N::kNone},
                                {2 * S + 1, P::kOther, true, N::kNone},
                                {4 * S, P::kOther, true, N::kNone}}},
                    NoticeCase{"UnansweredIsTold",
                               {{0, P::kUnanswered, true, N::kNone},
                                {S, P::kUnanswered, true, N::kUnanswered}}},
                    NoticeCase{"MissingTrayIsToldOnceAfterItStaysMissing",
                               {{0, P::kNone, false, N::kNone},
                                {T - 1, P::kNone, false, N::kNone},
                                {T, P::kNone, false, N::kNoTray},
                                {3 * T, P::kNone, false, N::kNone}}},
                    NoticeCase{"ATrayThatComesUpInTimeIsNotTold",
                               {{0, P::kNone, false, N::kNone},
                                {T - 1, P::kNone, true, N::kNone},
                                {3 * T, P::kNone, true, N::kNone}}},
                    NoticeCase{"BothAtOnceComeOnTwoTicks",
                               {{0, P::kNoPermission, false, N::kNone},
                                {T, P::kNoPermission, false, N::kNoPermission},
                                {T + 100, P::kNoPermission, false, N::kNoTray},
                                {T + 200, P::kNoPermission, false, N::kNone}}},
                    NoticeCase{"TheTickCountMayWrap",
                               {{kWrapBase, P::kBusy, true, N::kNone},
                                {kWrapBase + S - 1, P::kBusy, true, N::kNone},
                                {kWrapBase + S, P::kBusy, true, N::kBusy}}}),
    [](const testing::TestParamInfo<NoticeCase>& info) { return info.param.name; });

TEST(DesktopNotices, TheTrayIsAskedOftenWhileMissingRarelyWhileThereAndNeverOnceToldMissing) {
  struct Case {
    bool trayMissing;
    bool trayNoticeShown;
    std::uint32_t lastAsked;
    std::uint32_t tick;
    bool due;
  };
  // Both intervals are inclusive: one millisecond short is not due, the exact interval is. After
  // the tray notice has been shown the answer stays no, even in the row where the tray is not
  // missing. In the wrap rows 0x1000 - 0xFFFFFF00 is 0x1100 in 32 bits, or 4,352, which must reach
  // the interval for a missing tray but not the one for a present tray.
  const Case cases[] = {
      {false, false, 0, kTrayAskPresentMs - 1, false},
      {false, false, 0, kTrayAskPresentMs, true},
      {true, false, 0, kTrayAskMissingMs - 1, false},
      {true, false, 0, kTrayAskMissingMs, true},
      {true, true, 0, 100 * kTrayAskPresentMs, false},
      {false, true, 0, 100 * kTrayAskPresentMs, false},
      // Across a wrap of the tick count: 4,352 ms since the last answer.
      {true, false, 0xFFFFFF00u, 0x1000u, true},
      {false, false, 0xFFFFFF00u, 0x1000u, false},
  };
  for (const Case& c : cases) {
    // A fresh state for each row, with its two flags set directly, keeps the rows independent of
    // each other and of NextDesktopNotice.
    DesktopNoticeState state;
    state.trayMissing = c.trayMissing;
    state.trayNoticeShown = c.trayNoticeShown;
    EXPECT_EQ(TrayQuestionDue(state, c.lastAsked, c.tick), c.due)
        << "missing " << c.trayMissing << ", told " << c.trayNoticeShown << ", asked at "
        << c.lastAsked << ", now " << c.tick;
  }
}

// The title is compared whole, the bodies only by the part the user acts on, so the wording around
// it can change without breaking the test. The command quoted in the permission text has to carry
// the program name of the variant asked for, hence the check with both variants.
TEST(DesktopNoticeTexts, SayWhatToDo) {
  const DesktopNoticeText permission =
      DesktopNoticeTextFor(DesktopNotice::kNoPermission, ProductVariant::Korvelanix);
  EXPECT_EQ(permission.title, u"ポルカリンクスUSB ユーティリティ");
  EXPECT_NE(permission.body.find(u"「sudo korvelanix --setup」"), std::u16string::npos);
  EXPECT_NE(DesktopNoticeTextFor(DesktopNotice::kNoPermission, ProductVariant::Dravmino)
                .body.find(u"「sudo dravmino --setup」"),
            std::u16string::npos);
  EXPECT_NE(DesktopNoticeTextFor(DesktopNotice::kBusy, ProductVariant::Korvelanix)
                .body.find(u"別のプログラムが使用中"),
            std::u16string::npos);
  EXPECT_NE(DesktopNoticeTextFor(DesktopNotice::kNoTray, ProductVariant::Korvelanix)
                .body.find(u"「korvelanix --show」"),
            std::u16string::npos);
}

}  // namespace
