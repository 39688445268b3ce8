// When a refresh that sleeps between its steps must wake: the notices' moments, checked against
// the decisions they predict; and the reader's news, which come after what they tell is stored.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "device/ReaderService.h"
#include "platform/StateObserver.h"
#include "tests/support/Fakes.h"
#include "tests/support/Process.h"
#include "ui/DesktopNotices.h"

namespace {

struct NoticeCase {
  const char* name;
  DesktopNoticeState state;
  std::optional<std::uint32_t> lastAsked;  // none: the platform tells the tray's changes
  std::uint32_t tick;
};

void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.name; }

// Whether anything the notices decide differs at `tick` from what they decided last: a notice,
// a problem that settles, the tray to be asked again.
bool NoticesChange(const NoticeCase& c, std::uint32_t tick) {
  DesktopNoticeState after = c.state;
  const DesktopNotice notice =
      NextDesktopNotice(after, c.state.lastProblem, !c.state.trayMissing, tick);
  return notice != DesktopNotice::kNone || after.started != c.state.started ||
         after.settledProblem != c.state.settledProblem ||
         TrayQuestionDue(c.state, c.lastAsked, tick);
}

class NoticeDue : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(NoticeDue, IsTheFirstMomentTheNoticesChange) {
  const NoticeCase& c = GetParam();
  const std::optional<std::uint32_t> wait = MsUntilNoticeDue(c.state, c.lastAsked, c.tick);
  if (!wait) {
    for (std::uint32_t later : {0u, 1u, 60'000u, 86'400'000u}) {
      EXPECT_FALSE(NoticesChange(c, c.tick + later)) << later;
    }
  } else if (*wait == 0) {
    EXPECT_TRUE(NoticesChange(c, c.tick));
  } else {
    EXPECT_FALSE(NoticesChange(c, c.tick));
    EXPECT_FALSE(NoticesChange(c, c.tick + *wait - 1));
    EXPECT_TRUE(NoticesChange(c, c.tick + *wait));
  }
}

DesktopNoticeState Settled(DeviceProblem problem) {
  DesktopNoticeState s;
  s.started = true;
  s.lastProblem = problem;
  s.settledProblem = problem;
  return s;
}

NoticeCase Pending(const char* name, std::uint32_t since, std::uint32_t tick) {
  DesktopNoticeState s = Settled(DeviceProblem::kNotFound);
  s.lastProblem = DeviceProblem::kBusy;
  s.problemSince = since;
  return {name, s, tick, tick};
}

NoticeCase TrayMissing(const char* name, std::uint32_t since, std::optional<std::uint32_t> asked,
                       std::uint32_t tick) {
  DesktopNoticeState s = Settled(DeviceProblem::kNotFound);
  s.trayMissing = true;
  s.trayMissingSince = since;
  return {name, s, asked, tick};
}

NoticeCase NoticeShown(const char* name, DesktopNoticeState s, std::uint32_t tick) {
  s.trayMissing = true;
  s.trayNoticeShown = true;
  return {name, s, 0, tick};
}

INSTANTIATE_TEST_SUITE_P(
    Refresh, NoticeDue,
    ::testing::Values(
        NoticeCase{"NotStarted", {}, 0, 7'000},
        NoticeCase{"TrayThereAskedAMomentAgo", Settled(DeviceProblem::kNotFound), 10'000, 10'001},
        NoticeCase{"TrayThereAskedLongAgo", Settled(DeviceProblem::kNone), 10'000, 99'000},
        Pending("ProblemJustChanged", 20'000, 20'000),
        Pending("ProblemAlmostSettled", 20'000, 24'999), Pending("ProblemOverdue", 20'000, 26'000),
        Pending("ProblemAcrossTheWrap", 0xFFFF'FF00u, 0x200),
        TrayMissing("TrayJustMissing", 30'000, 30'000, 30'000),
        TrayMissing("TrayMissingNoticeNext", 30'000, 39'999, 39'999),
        NoticeCase{"TrayThereAndFollowedNothingDue", Settled(DeviceProblem::kNone), std::nullopt,
                   10'000},
        TrayMissing("TrayMissingAndFollowedOnlyItsNotice", 30'000, std::nullopt, 30'500),
        NoticeShown("AllToldAndSettled", Settled(DeviceProblem::kBusy), 50'000),
        NoticeShown("AllToldProblemPending", Pending("", 50'000, 52'000).state, 52'000)),
    [](const auto& info) { return std::string(info.param.name); });

// What the reader tells, with what the state held at that moment.
class RecordingObserver : public StateObserver {
 public:
  explicit RecordingObserver(RuntimeState& state) : m_state(state) {}
  void ConnectionChanged(bool connected) override {
    calls.push_back("connection " + std::to_string(connected) + " " + Stored());
  }
  void SwitchesPublished(const PublishedSwitches& s) override {
    calls.push_back("switches " + std::to_string(s.previous) + ">" + std::to_string(s.bits) + "/" +
                    std::to_string(s.changed) + " " + Stored());
  }
  void AttemptEnded(bool connected, DeviceProblem problem) override {
    calls.push_back("ended " + std::to_string(connected) + " " +
                    std::to_string(static_cast<int>(problem)) + " " + Stored());
  }
  std::vector<std::string> calls;

 private:
  // connected, switch byte, problem.
  std::string Stored() const {
    return "[" + std::to_string(m_state.connected.load()) + " " +
           std::to_string(m_state.switchBits.load()) + " " +
           std::to_string(static_cast<int>(m_state.deviceProblem.load())) + "]";
  }
  RuntimeState& m_state;
};

// Each piece of news comes after the state it tells of is stored, so that a refresh it wakes
// finds it; the end comes last.
TEST(ReaderNews, ComeAfterTheStateTheyTellOf) {
  TestContext t;
  RecordingObserver observer(t.state);
  t.services.observer = &observer;
  t.device.pipes = {{3, 0x81, 8}};
  t.device.PushReport({0, 0, 0x05, 0});
  t.device.PushReport({0, 0, 0x05, 0});
  t.device.Push({.bytes = {}, .status = WinUsbCalls::ReadStatus::kFailed, .errorText = u"Gone."});
  t.clock.tick = 10'000;
  ReaderService reader(t.ctx);
  ASSERT_TRUE(reader.Start());
  ASSERT_TRUE(t.threads.WaitForWaits(1, std::chrono::seconds(20)));

  t.device.failAt = FakeWinUsbCalls::Step::kEnumFirstInterface;
  t.device.failProblem = DeviceProblem::kBusy;
  t.clock.tick = 20'000;
  t.threads.TimeOut();
  ASSERT_TRUE(t.threads.WaitForWaits(2, std::chrono::seconds(20)));
  reader.Stop();

  const std::vector<std::string> expected = {
      "connection 1 [1 0 0]",  // kNone: connected and stored before it is told
      "switches 0>5/5 [1 5 0]",
      "switches 5>5/0 [1 5 0]",  // every report is told; an equal one changes nothing
      "connection 0 [1 5 0]",    // the flag stays until an attempt fails
      "ended 1 0 [1 5 0]",
      "ended 0 3 [0 5 3]",  // kBusy
  };
  EXPECT_EQ(observer.calls, expected);
}

}  // namespace
