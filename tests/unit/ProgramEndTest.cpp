// The one order in which the resident program ends, as both platforms' windows call it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "device/ReaderService.h"
#include "publish/SharedBlock.h"
#include "tests/support/Fakes.h"
#include "ui/ProgramEnd.h"

namespace {

using ::testing::ElementsAre;

// The platform's steps, written into the test's journal beside the fakes' calls.
struct JournalSteps : ProgramEndSteps {
  explicit JournalSteps(CallLog& journal) : journal(journal) {}
  void ReleaseKeys() override { journal.Add("ReleaseKeys"); }
  void StopRefresh() override { journal.Add("StopRefresh"); }
  void RemoveTrayIcon() override { journal.Add("RemoveTrayIcon"); }
  CallLog& journal;
};

TEST(ProgramEnd, KeysThenRefreshThenTheReaderThenTheBlockThenTheIcon) {
  TestContext t(ProductVariant::Korvelanix);
  ASSERT_TRUE(PrepareSharedBlock(t.ctx));
  ReaderService reader(t.ctx);
  t.ctx.reader = &reader;
  t.journal.Clear();
  JournalSteps steps(t.journal);
  EndResidentProgram(t.ctx, steps);
  std::vector<std::string> order;
  for (const std::string& entry : t.journal.Entries()) {
    // The block's own calls as one step: its writes, then its release.
    if (entry.rfind("Store", 0) == 0 || entry.rfind("UnmapView", 0) == 0 ||
        entry.rfind("CloseMapping", 0) == 0) {
      if (order.empty() || order.back() != "block") order.push_back("block");
      continue;
    }
    order.push_back(entry);
  }
  EXPECT_THAT(order,
              ElementsAre("ReleaseKeys", "StopRefresh", "StopWaiting", "block", "RemoveTrayIcon"));
  EXPECT_EQ(t.sharedMemory.block, (std::array<std::uint8_t, 8>{})) << "the block reads all zero";
}

}  // namespace
