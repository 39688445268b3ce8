// The real program picks a box up as it is plugged in: the attempt that opens it is the one
// that the box's arrival started, not the next retry. With --verbose the program says first
// in an attempt that an arrival started it (the device log's trace); the retry's attempts
// never do. That an arrival's start does not wait for the retry spacing, and that a retry
// does, is shown on a fake clock (tests/unit/DeviceArrivalTest.cpp, ReaderServiceTest.cpp).
#include <chrono>
#include <string>
#include <string_view>

#include "device/DeviceLog.h"
#include "tests/support/program/ProgramFixture.h"

using namespace std::chrono_literals;

namespace {

class ArrivalEndToEnd : public ProgramTest {};

bool EndsWith(std::string_view line, std::string_view end) {
  return line.size() >= end.size() && line.substr(line.size() - end.size()) == end;
}

constexpr std::string_view kConnected = "switch box connected";

int Connections(const std::string& output) {
  int n = 0;
  for (const std::string& line : OutputLines(output)) n += EndsWith(line, kConnected) ? 1 : 0;
  return n;
}

// Whether the program's `n`th connection came in an attempt that an arrival started: the line
// right before its "switch box connected" is that attempt's first, the arrival's trace. A
// failed attempt between them would have written its system text in between.
bool ConnectionStartedByArrival(const std::string& output, int n) {
  std::string previous;
  int seen = 0;
  for (const std::string& line : OutputLines(output)) {
    if (EndsWith(line, kConnected) && ++seen == n) return EndsWith(previous, kArrivalStartText);
    previous = line;
  }
  return false;
}

TEST_F(ArrivalEndToEnd, BoxPluggedRightAfterAFailedAttemptIsOpenedByTheArrivalsAttempt) {
  m_program = Start("dravmino.exe", {}, {}, {"--verbose"});
  // A worker has just found no box: without the arrival the next one starts 3 s after it.
  ASSERT_TRUE(WaitForNextAttempt("dravmino.exe", 10s));
  EXPECT_EQ(m_program->Output().find(kArrivalStartText), std::string::npos)
      << "a retry says it was started by an arrival";
  EmulatedSwitchBox box(m_testbed, {kDravminoGuid, 1, 5, 2});
  box.SendReport(Report(0x03));  // pressed as the box goes in
  box.Plug();

  // Opened, claimed and reading: the report pressed at the plug is on its way. The time-outs
  // only guard against a hang.
  ASSERT_TRUE(WaitUntil([&] { return box.ClaimCount() == 1 && box.ReadPending(); }, 15s))
      << "block " << BlockText(ReadBlock("dravmino.exe"));
  ASSERT_TRUE(WaitUntil([&] { return Connections(m_program->Output()) == 1; }, 5s));
  EXPECT_TRUE(ConnectionStartedByArrival(m_program->Output(), 1)) << m_program->Output();
  const Block firstReport = {1, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_TRUE(WaitUntil([&] { return ReadBlock("dravmino.exe") == firstReport; }, 5s))
      << "block " << BlockText(ReadBlock("dravmino.exe"));
  EXPECT_EQ(box.ClaimCount(), 1);
}

TEST_F(ArrivalEndToEnd, ReplugOfAKorvelanixBoxNamedByTheUdevPropertyIsOpenedByTheArrivalsAttempt) {
  EmulatedSwitchBox box(m_testbed, {.interfaceGuid = kKorvelanixGuid,
                                    .naming = EmulatedSwitchBox::Naming::kNone,
                                    .udevGuid = kKorvelanixGuid});
  box.Plug();
  m_program = Start("korvelanix.exe", {}, {}, {"--verbose"});
  const Block connected = {1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_TRUE(WaitUntil([&] { return ReadBlock("korvelanix.exe") == connected; }, 15s));
  ASSERT_TRUE(WaitUntil([&] { return box.ReadPending(); }, 5s));

  box.Unplug();
  ASSERT_TRUE(WaitForNextAttempt("korvelanix.exe", 10s));
  box.Plug();
  ASSERT_TRUE(WaitUntil([&] { return box.ClaimCount() == 2 && box.ReadPending(); }, 15s));
  ASSERT_TRUE(WaitUntil([&] { return Connections(m_program->Output()) == 2; }, 5s));
  // The first connection was the first attempt's, at start; the second the replug's.
  EXPECT_FALSE(ConnectionStartedByArrival(m_program->Output(), 1)) << m_program->Output();
  EXPECT_TRUE(ConnectionStartedByArrival(m_program->Output(), 2)) << m_program->Output();
  EXPECT_EQ(box.ClaimCount(), 2);
}

}  // namespace
