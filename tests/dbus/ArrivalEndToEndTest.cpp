// The real program picks a box up as it is plugged in, well inside one retry period.
#include <chrono>

#include "tests/dbus/ProgramFixture.h"

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

class ArrivalEndToEnd : public ProgramTest {};

TEST_F(ArrivalEndToEnd, BoxPluggedRightAfterAFailedAttemptConnectsAtOnce) {
  m_program = Start("dravmino.exe");
  // A worker has just found no box: without the arrival the next one starts 3 s after it.
  ASSERT_TRUE(WaitForNextAttempt("dravmino.exe", 10s));
  EmulatedSwitchBox box(m_testbed, {kDravminoGuid, 1, 5, 2});
  box.SendReport(Report(0x03));  // pressed as the box goes in
  const auto plugged = Clock::now();
  box.Plug();

  // Opened, claimed and reading: the report pressed at the plug is on its way.
  ASSERT_TRUE(WaitUntil([&] { return box.ClaimCount() == 1 && box.ReadPending(); }, 10s))
      << "block " << BlockText(ReadBlock("dravmino.exe"));
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - plugged);
  // The retries alone could not have opened it before 3000 ms after the failed attempt.
  EXPECT_LT(elapsed.count(), 1500) << "plug to a read of the box";
  const Block firstReport = {1, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_TRUE(WaitUntil([&] { return ReadBlock("dravmino.exe") == firstReport; }, 5s))
      << "block " << BlockText(ReadBlock("dravmino.exe"));
  EXPECT_EQ(box.ClaimCount(), 1);
}

TEST_F(ArrivalEndToEnd, ReplugOfAKorvelanixBoxNamedByTheUdevPropertyConnectsAtOnce) {
  EmulatedSwitchBox box(m_testbed, {.interfaceGuid = kKorvelanixGuid,
                                    .naming = EmulatedSwitchBox::Naming::kNone,
                                    .udevGuid = kKorvelanixGuid});
  box.Plug();
  m_program = Start("korvelanix.exe");
  const Block connected = {1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_TRUE(WaitUntil([&] { return ReadBlock("korvelanix.exe") == connected; }, 15s));
  ASSERT_TRUE(WaitUntil([&] { return box.ReadPending(); }, 5s));

  box.Unplug();
  ASSERT_TRUE(WaitForNextAttempt("korvelanix.exe", 10s));
  const auto plugged = Clock::now();
  box.Plug();
  ASSERT_TRUE(WaitUntil([&] { return box.ClaimCount() == 2 && box.ReadPending(); }, 10s));
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - plugged);
  EXPECT_LT(elapsed.count(), 1500) << "replug to connected";
  EXPECT_EQ(box.ClaimCount(), 2);
}

}  // namespace
