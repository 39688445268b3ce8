// The reader thread against the user-interface thread's refresh ticks: the unlocked fields must
// cross cleanly (build with -DKSW_SANITIZE=thread to check), one thread serves every
// connection, and the block's teardown must hold while the reader still reads.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "device/ReaderService.h"
#include "publish/SharedBlock.h"
#include "tests/support/Fakes.h"
#include "tests/support/Process.h"
#include "ui/StatusRefresh.h"

namespace {

using namespace std::chrono_literals;

// Remembers what the refresh step last drove.
class RecordingView : public StatusView {
 public:
  void UpdateTrayIcon(bool connected) override {
    trayConnected = connected;
    ++trayUpdates;
  }
  void ShowConnectedMark(bool visible) override { mark = visible; }
  void ShowLed(int index, bool visible) override { leds[index] = visible; }

  bool trayConnected = false;
  int trayUpdates = 0;
  bool mark = false;
  bool leds[kLedCount] = {};
};

// One refresh tick of the UI thread, 100 ms after the previous one (on the fake clock; a
// short real pause keeps the loop from racing the tick count far ahead). A reader that waits
// for its retry gets it: the time is the fake clock's.
void Tick(TestContext& t, RecordingView& view, std::size_t& retries) {
  t.clock.tick = t.clock.tick + kRefreshPeriodMs;
  RunRefreshTick(t.ctx, view);
  if (t.threads.Waits().size() > retries) {
    ++retries;
    t.clock.tick = t.clock.tick + kWorkerRetryMs + 1;
    t.threads.TimeOut();
  }
  std::this_thread::sleep_for(100us);
}

bool WaitUntilReads(TestContext& t, int reads) {
  return WaitUntil([&] { return t.device.ReadsDone() >= reads; }, 10s);
}

TEST(ReaderThread, ReportsAtFullRateCrossToTheRefreshTick) {
  TestContext t;
  t.clock.tick = 100'000;
  t.companion.window = 0x42;
  t.device.pipes = {{3, 0x81, 8}};
  t.device.blockWhenEmpty = true;
  // Two connections: the first ends with a failed read, the second reads until the test ends.
  constexpr int kReports = 3000;
  for (int i = 0; i < kReports; ++i) {
    t.device.PushReport({0, 0, static_cast<std::uint8_t>(i & 0x1F), 0});
  }
  t.device.Push({.bytes = {}, .status = WinUsbCalls::ReadStatus::kFailed, .errorText = u"Gone."});
  for (int i = 0; i < kReports; ++i) {
    t.device.PushReport({0, 0, static_cast<std::uint8_t>((i * 7) & 0x1F), 0});
  }
  constexpr std::uint8_t kLast = 0x15;
  t.device.PushReport({0, 0, kLast, 0});

  RecordingView view;
  std::size_t retries = 0;
  ReaderService reader(t.ctx);
  ASSERT_TRUE(reader.Start());
  bool sawConnected = false;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // Tick until the second worker has taken every report and waits for the next one.
  while (std::chrono::steady_clock::now() < deadline) {
    Tick(t, view, retries);
    sawConnected = sawConnected || t.state.shownConnected;
    if (t.device.ReadsDone() == 2 * kReports + 2 && t.device.WaitForBlockedRead(0ms)) break;
  }
  ASSERT_EQ(t.device.ReadsDone(), 2 * kReports + 2) << "the reports were not all taken in time";
  EXPECT_EQ(t.threads.starts.load(), 1) << "one thread for every connection";
  EXPECT_EQ(t.device.calls.Count("GetPresentInterfaces"), 2);

  // The next tick shows the last report and the connection.
  Tick(t, view, retries);
  EXPECT_TRUE(sawConnected);
  EXPECT_TRUE(view.mark);
  EXPECT_TRUE(view.trayConnected);
  for (int i = 0; i < kLedCount; ++i) EXPECT_EQ(view.leds[i], ((kLast >> i) & 1) != 0) << i;
  EXPECT_EQ(t.sharedMemory.Byte(0), 1);
  EXPECT_EQ(t.sharedMemory.Byte(1), kLast);

  // The window goes away while the reader is blocked in its read: the block is zeroed and
  // released, and a report that comes after it reaches neither the block nor switchBits.
  CloseSharedBlock(t.state.sharedBlock, t.sharedMemory);
  EXPECT_EQ(t.sharedMemory.Bytes(), (std::array<std::uint8_t, 8>{}));
  EXPECT_EQ(t.sharedMemory.unmaps.load(), 1);
  t.device.PushReport({0, 0, 0x0A, 0});
  ASSERT_TRUE(WaitUntilReads(t, 2 * kReports + 3));
  reader.Stop();
  EXPECT_EQ(t.sharedMemory.Bytes(), (std::array<std::uint8_t, 8>{}));
  EXPECT_EQ(t.state.switchBits.load(), kLast);
  EXPECT_EQ(t.sharedMemory.maps.load(), 1);
}

// A shared-memory error box holds the reader, and with it every further attempt, however long
// it stays open; once dismissed the attempt goes on without the block.
TEST(ReaderThread, ErrorBoxHoldsTheReader) {
  // Declared before the context and the reader, which use them.
  std::mutex mutex;
  std::condition_variable dismissed;
  bool open = false, dismiss = false;
  // Whatever happens below, the box is dismissed before the reader is stopped.
  struct Dismisser {
    std::mutex& mutex;
    std::condition_variable& dismissed;
    bool& dismiss;
    ~Dismisser() {
      {
        std::lock_guard guard(mutex);
        dismiss = true;
      }
      dismissed.notify_all();
    }
  };
  TestContext t;
  t.clock.tick = 100'000;
  t.sharedMemory.failMap = true;
  t.device.failAt = FakeWinUsbCalls::Step::kEnumFirstInterface;
  t.errorBox.onShow = [&] {
    std::unique_lock guard(mutex);
    open = true;
    dismissed.notify_all();
    dismissed.wait(guard, [&] { return dismiss; });
    open = false;
  };
  RecordingView view;
  std::size_t retries = 0;
  ReaderService reader(t.ctx);
  Dismisser dismissOnExit{mutex, dismissed, dismiss};
  ASSERT_TRUE(reader.Start());
  {
    std::unique_lock guard(mutex);
    ASSERT_TRUE(dismissed.wait_for(guard, 10s, [&] { return open; }));
  }
  for (int i = 0; i < 200; ++i) Tick(t, view, retries);  // 20 s of ticks
  EXPECT_EQ(t.device.calls.Count("GetPresentInterfaces"), 0) << "the box holds the attempt";
  EXPECT_TRUE(t.threads.Waits().empty());

  {
    std::lock_guard guard(mutex);
    dismiss = true;
  }
  dismissed.notify_all();
  ASSERT_TRUE(t.threads.WaitForWaits(1, 10s));
  // The held attempt went on to its open, which failed (one text, connection cleared). It had
  // begun 20 s before, so the next attempt came at once (its box was dismissed already), and
  // then the wait for the retry, a whole period.
  EXPECT_EQ(t.device.calls.Count("GetPresentInterfaces"), 2);
  EXPECT_EQ(t.debug.Texts().size(), 2u);
  EXPECT_FALSE(t.state.connected.load());
  EXPECT_EQ(t.sharedMemory.closes.load(), 2) << "each failed map's mapping is closed";
  EXPECT_EQ(t.threads.Waits()[0], kWorkerRetryMs + 1);
}

}  // namespace
