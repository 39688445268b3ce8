// The shared block's stages, its two failure boxes and its teardown, over fake shared memory;
// and the teardown racing a worker that writes at full rate (meant to run under
// ThreadSanitizer as well: configure with -DKSW_SANITIZE=thread).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "publish/SharedBlock.h"
#include "tests/support/Fakes.h"

namespace {

using Bytes = std::array<std::uint8_t, 8>;
constexpr Bytes kInitialised = {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr Bytes kZero = {};
constexpr Bytes kUntouched = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};

struct VariantName {
  ProductVariant variant;
  const char* sharedMemoryName;
};

class SharedBlockStagesTest : public testing::TestWithParam<VariantName> {};

TEST_P(SharedBlockStagesTest, EveryStageLeavesTheValuesReadersExpect) {
  TestContext test(GetParam().variant);
  SharedBlockState& block = test.state.sharedBlock;

  ASSERT_TRUE(PrepareSharedBlock(test.ctx));
  EXPECT_EQ(test.sharedMemory.lastName, GetParam().sharedMemoryName);
  EXPECT_EQ(test.sharedMemory.lastSize, 8u);
  EXPECT_EQ(test.sharedMemory.Bytes(), kInitialised);

  EXPECT_TRUE(WriteConnectedByte(block, 1));
  EXPECT_TRUE(WriteSwitchByte(block, 0x05));
  EXPECT_EQ(test.sharedMemory.Bytes(), (Bytes{0x01, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

  // Unplugged: the switch byte keeps the last value until the next worker start.
  EXPECT_TRUE(WriteConnectedByte(block, 0));
  EXPECT_EQ(test.sharedMemory.Bytes(), (Bytes{0x00, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

  // The next worker start reuses the view and initialises it again.
  ASSERT_TRUE(PrepareSharedBlock(test.ctx));
  EXPECT_EQ(test.sharedMemory.Bytes(), kInitialised);
  EXPECT_EQ(test.sharedMemory.creates.load(), 1);
  EXPECT_EQ(test.sharedMemory.maps.load(), 1);

  CloseSharedBlock(test.state.sharedBlock, test.sharedMemory);
  EXPECT_EQ(test.sharedMemory.Bytes(), kZero);
  EXPECT_EQ(test.sharedMemory.unmaps.load(), 1);
  EXPECT_EQ(test.sharedMemory.closes.load(), 1);
  // Zeroed before the view goes, the view before the handle.
  EXPECT_LT(test.sharedMemory.calls.IndexOf("UnmapView"),
            test.sharedMemory.calls.IndexOf("CloseMapping("));
  EXPECT_TRUE(test.errorBox.Boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Variants, SharedBlockStagesTest,
    testing::Values(VariantName{ProductVariant::Dravmino, "DRAVEMINO-SHARED-MEMORY"},
                    VariantName{ProductVariant::Korvelanix, "KORVELANIX-SHARED-MEMORY"}),
    [](const testing::TestParamInfo<VariantName>& info) {
      return std::string(info.param.sharedMemoryName).substr(0, 4);
    });

struct FailureCase {
  const char* name;
  bool failCreate;
  bool failMap;
  const char16_t* text;
  int closesAfterFailure;  // handles the failed attempt closed itself
};

class SharedBlockFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(SharedBlockFailureTest, ShowsTheBoxHoldsNothingAndTriesAgainAtTheNextStart) {
  const FailureCase& c = GetParam();
  TestContext test;
  SharedBlockState& block = test.state.sharedBlock;
  test.sharedMemory.failCreate = c.failCreate;
  test.sharedMemory.failMap = c.failMap;
  int closesWhenShown = -1;
  test.errorBox.onShow = [&] { closesWhenShown = test.sharedMemory.closes.load(); };

  EXPECT_FALSE(PrepareSharedBlock(test.ctx));
  ASSERT_EQ(test.errorBox.Boxes().size(), 1u);
  // The box is up before the failed attempt closes anything.
  EXPECT_EQ(closesWhenShown, 0);
  EXPECT_EQ(test.errorBox.Boxes()[0].caption, kSharedMemoryErrorCaption);
  EXPECT_EQ(test.errorBox.Boxes()[0].text, c.text);
  EXPECT_EQ(test.sharedMemory.closes.load(), c.closesAfterFailure);
  EXPECT_EQ(block.mapping, kNullHandle);
  EXPECT_EQ(block.view, nullptr);
  // The worker goes on without the block: its writes are skipped.
  EXPECT_FALSE(WriteConnectedByte(block, 1));
  EXPECT_FALSE(WriteSwitchByte(block, 0x01));
  EXPECT_EQ(test.sharedMemory.Bytes(), kUntouched);

  // Still failing: one more box per start.
  EXPECT_FALSE(PrepareSharedBlock(test.ctx));
  EXPECT_EQ(test.errorBox.Boxes().size(), 2u);
  EXPECT_EQ(test.sharedMemory.creates.load(), 2);

  // Recovered: the mapping is made anew.
  test.sharedMemory.failCreate = false;
  test.sharedMemory.failMap = false;
  ASSERT_TRUE(PrepareSharedBlock(test.ctx));
  EXPECT_EQ(test.sharedMemory.creates.load(), 3);
  EXPECT_EQ(test.sharedMemory.Bytes(), kInitialised);

  // The teardown closes only what is open.
  CloseSharedBlock(test.state.sharedBlock, test.sharedMemory);
  EXPECT_EQ(test.sharedMemory.closes.load(), 2 * c.closesAfterFailure + 1);
  EXPECT_EQ(test.sharedMemory.unmaps.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SharedBlockFailureTest,
    testing::Values(FailureCase{"Create", true, false, kCreateMappingFailedText, 0},
                    FailureCase{"View", false, true, kMapViewFailedText, 1}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(SharedBlockTeardownTest, TeardownIsFinalAndIdempotent) {
  TestContext test;
  ASSERT_TRUE(PrepareSharedBlock(test.ctx));
  CloseSharedBlock(test.state.sharedBlock, test.sharedMemory);
  CloseSharedBlock(test.state.sharedBlock, test.sharedMemory);
  EXPECT_EQ(test.sharedMemory.unmaps.load(), 1);
  EXPECT_EQ(test.sharedMemory.closes.load(), 1);

  // A worker started just before the teardown maps nothing again and shows no box.
  EXPECT_FALSE(PrepareSharedBlock(test.ctx));
  EXPECT_EQ(test.sharedMemory.creates.load(), 1);
  EXPECT_FALSE(WriteConnectedByte(test.state.sharedBlock, 1));
  EXPECT_FALSE(WriteSwitchByte(test.state.sharedBlock, 0x1F));
  EXPECT_EQ(test.sharedMemory.Bytes(), kZero);
  EXPECT_TRUE(test.errorBox.Boxes().empty());
}

TEST(SharedBlockTeardownTest, TeardownDoesNotWaitForAnOpenFailureBox) {
  TestContext test;
  test.sharedMemory.failCreate = true;
  std::future<void> teardown;
  // While the worker's box is open the UI thread tears the block down; it must not wait for
  // the user to dismiss a box that the worker shows.
  test.errorBox.onShow = [&] {
    teardown = std::async(std::launch::async,
                          [&] { CloseSharedBlock(test.state.sharedBlock, test.sharedMemory); });
    EXPECT_EQ(teardown.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  };
  EXPECT_FALSE(PrepareSharedBlock(test.ctx));
  teardown.wait();
  test.sharedMemory.failCreate = false;
  EXPECT_FALSE(PrepareSharedBlock(test.ctx));
  EXPECT_EQ(test.sharedMemory.creates.load(), 1);
}

TEST(SharedBlockTeardownTest, ATeardownDuringTheViewFailureBoxClosesTheMappingOnce) {
  TestContext test;
  test.sharedMemory.failMap = true;
  test.errorBox.onShow = [&] {
    auto teardown = std::async(
        std::launch::async, [&] { CloseSharedBlock(test.state.sharedBlock, test.sharedMemory); });
    EXPECT_EQ(teardown.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  };
  EXPECT_FALSE(PrepareSharedBlock(test.ctx));
  EXPECT_EQ(test.sharedMemory.closes.load(), 1);
  EXPECT_EQ(test.state.sharedBlock.mapping, kNullHandle);
}

// A block that another program changed behind the program's back, as the adapter's check
// finds it: what the mend leaves, and what later writes reach.
struct MendCase {
  const char* name;
  SharedMemory::Standing standing;
  bool failCreate;  // making the block again fails
  Bytes afterMend;  // the buffer after the mend (the fake's buffer stands for the file)
  int creates;      // CreateMapping calls, the first start's included
  bool mappedAfter;
};

class SharedBlockMendTest : public testing::TestWithParam<MendCase> {};

TEST_P(SharedBlockMendTest, TheBlockGetsItsCurrentBytesAgainWithoutABox) {
  const MendCase& c = GetParam();
  TestContext test;
  SharedBlockState& block = test.state.sharedBlock;
  const Bytes current = {0x01, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_TRUE(PrepareSharedBlock(test.ctx));
  ASSERT_TRUE(WriteConnectedByte(block, 1));
  ASSERT_TRUE(WriteSwitchByte(block, 0x05));
  // What another program left in the file.
  test.sharedMemory.block.fill(0xEE);
  test.sharedMemory.standing = c.standing;
  test.sharedMemory.failCreate = c.failCreate;

  EXPECT_EQ(MendSharedBlock(test.ctx), c.mappedAfter);
  EXPECT_EQ(test.sharedMemory.Bytes(), c.afterMend);
  EXPECT_EQ(test.sharedMemory.creates.load(), c.creates);
  EXPECT_EQ(test.sharedMemory.closes.load(), c.standing == SharedMemory::Standing::kLost);
  EXPECT_TRUE(test.errorBox.Boxes().empty());
  EXPECT_EQ(WriteSwitchByte(block, 0x07), c.mappedAfter);

  // A block that could not be made again is made at a later mend, with the current bytes.
  test.sharedMemory.failCreate = false;
  EXPECT_TRUE(MendSharedBlock(test.ctx));
  EXPECT_EQ(test.sharedMemory.Bytes(),
            c.mappedAfter ? (Bytes{0x01, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}) : current);
  CloseSharedBlock(block, test.sharedMemory);
  EXPECT_EQ(test.sharedMemory.Bytes(), kZero);
  EXPECT_EQ(test.sharedMemory.maps.load(), test.sharedMemory.unmaps.load());
  EXPECT_EQ(test.sharedMemory.creates.load() - (c.failCreate ? 1 : 0),
            test.sharedMemory.closes.load());
}

constexpr Bytes kCurrent = {0x01, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

INSTANTIATE_TEST_SUITE_P(
    Standings, SharedBlockMendTest,
    testing::Values(
        // Nothing changed: nothing is written (the file keeps what is in it).
        MendCase{"Whole", SharedMemory::Standing::kWhole, false, kUntouched, 1, true},
        MendCase{"Resized", SharedMemory::Standing::kResized, false, kCurrent, 1, true},
        MendCase{"Lost", SharedMemory::Standing::kLost, false, kCurrent, 2, true},
        MendCase{"LostAndNotMadeAgain", SharedMemory::Standing::kLost, true, kUntouched, 2, false}),
    [](const testing::TestParamInfo<MendCase>& info) { return info.param.name; });

TEST(SharedBlockMendScopeTest, MakesNothingBeforeTheFirstStartOrAfterTheTeardown) {
  TestContext test;
  EXPECT_FALSE(MendSharedBlock(test.ctx));
  EXPECT_EQ(test.sharedMemory.creates.load(), 0);
  ASSERT_TRUE(PrepareSharedBlock(test.ctx));
  CloseSharedBlock(test.state.sharedBlock, test.sharedMemory);
  test.sharedMemory.standing = SharedMemory::Standing::kLost;
  EXPECT_FALSE(MendSharedBlock(test.ctx));
  EXPECT_EQ(test.sharedMemory.creates.load(), 1);
  EXPECT_EQ(test.sharedMemory.Bytes(), kZero);
}

TEST(SharedBlockMendScopeTest, AWorkerStartMakesALostBlockAgain) {
  TestContext test;
  ASSERT_TRUE(PrepareSharedBlock(test.ctx));
  test.sharedMemory.standing = SharedMemory::Standing::kLost;
  test.sharedMemory.block.fill(0xEE);
  ASSERT_TRUE(PrepareSharedBlock(test.ctx));
  EXPECT_EQ(test.sharedMemory.creates.load(), 2);
  EXPECT_EQ(test.sharedMemory.closes.load(), 1);
  EXPECT_EQ(test.sharedMemory.Bytes(), kInitialised);
}

// Shared memory whose view is a real page that the unmapping poisons (plain stores, which a
// thread sanitizer sees racing any unordered write) and then makes inaccessible, so a write
// through a released view crashes the test instead of passing unseen.
class PoisoningSharedMemory : public SharedMemory {
 public:
  PoisoningSharedMemory() {
    m_page = static_cast<std::uint8_t*>(
        mmap(nullptr, PageSize(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  }
  ~PoisoningSharedMemory() override { munmap(m_page, PageSize()); }

  SystemHandle CreateMapping(const char*, std::uint32_t) override {
    creates.fetch_add(1);
    return 7;
  }
  std::uint8_t* MapView(SystemHandle) override {
    maps.fetch_add(1);
    return m_page;
  }
  void UnmapView(std::uint8_t* view) override {
    std::memcpy(lastContents.data(), view, lastContents.size());
    std::memset(view, 0xDD, 8);
    mprotect(view, PageSize(), PROT_NONE);
    unmaps.fetch_add(1);
  }
  void CloseMapping(SystemHandle) override { closes.fetch_add(1); }
  void Store(SystemHandle, std::uint8_t* view, const std::uint8_t* bytes,
             std::uint32_t size) override {
    std::memcpy(view, bytes, size);
  }
  Standing Check(SystemHandle, std::uint32_t) override { return Standing::kWhole; }

  std::atomic<int> creates{0}, maps{0}, unmaps{0}, closes{0};
  Bytes lastContents{};

 private:
  static std::size_t PageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }
  std::uint8_t* m_page = nullptr;
};

TEST(SharedBlockRaceTest, NoWorkerWriteReachesAReleasedView) {
  for (int round = 0; round < 40; ++round) {
    TestContext test;
    PoisoningSharedMemory memory;
    test.services.sharedMemory = &memory;
    SharedBlockState& block = test.state.sharedBlock;

    std::atomic<long> writes{0};
    std::atomic<bool> writeAfterTeardown{false};
    std::atomic<bool> tornDown{false};
    std::thread worker([&] {
      PrepareSharedBlock(test.ctx);
      int refusedInARow = 0;
      for (std::uint8_t bits = 0; refusedInARow < 1000; ++bits) {
        // Writes that begin after the teardown has returned must all be refused.
        const bool closed = tornDown.load(std::memory_order_acquire);
        const bool connectedDone = WriteConnectedByte(block, bits & 1);
        const bool switchDone = WriteSwitchByte(block, bits);
        if (connectedDone || switchDone) {
          writes.fetch_add(1, std::memory_order_relaxed);
          refusedInARow = 0;
          if (closed) writeAfterTeardown = true;
        } else {
          ++refusedInARow;
        }
      }
    });
    // Let the worker reach full rate, at a different point each round.
    while (writes.load(std::memory_order_relaxed) < 200 + 50 * round) std::this_thread::yield();
    CloseSharedBlock(test.state.sharedBlock, memory);
    tornDown.store(true, std::memory_order_release);
    worker.join();

    EXPECT_FALSE(writeAfterTeardown) << "round " << round;
    EXPECT_EQ(memory.lastContents, kZero) << "round " << round;
    EXPECT_EQ(memory.unmaps.load(), 1);
    EXPECT_EQ(memory.closes.load(), 1);
  }
}

TEST(SharedBlockRaceTest, AWorkerStartingDuringTeardownLeavesNothingMapped) {
  for (int round = 0; round < 100; ++round) {
    TestContext test;
    PoisoningSharedMemory memory;
    test.services.sharedMemory = &memory;
    std::atomic<bool> go{false};
    std::thread worker([&] {
      while (!go.load(std::memory_order_acquire)) {
      }
      if (PrepareSharedBlock(test.ctx)) WriteSwitchByte(test.state.sharedBlock, 0x03);
    });
    go.store(true, std::memory_order_release);
    CloseSharedBlock(test.state.sharedBlock, memory);
    worker.join();
    // Whichever came first, the teardown has the last word: nothing stays mapped or open.
    EXPECT_EQ(memory.maps.load(), memory.unmaps.load()) << "round " << round;
    EXPECT_EQ(memory.creates.load(), memory.closes.load()) << "round " << round;
    EXPECT_EQ(test.state.sharedBlock.view, nullptr);
  }
}

}  // namespace
