// The reader service on its real thread over the fakes: when attempts come (the first at once,
// then the retry on the fake clock, an arrival at once or right after the attempt it finds),
// the values through one attempt's life, and the stop in each place the thread can be (in a
// read, in an open, waiting for the retry). Run under ThreadSanitizer by the tsan group.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/DeviceArrival.h"
#include "device/DeviceLog.h"
#include "device/ReaderService.h"
#include "platform/StateObserver.h"
#include "publish/CompanionNotifier.h"
#include "tests/support/Fakes.h"
#include "tests/support/Process.h"

namespace {

using namespace std::chrono_literals;
using Step = FakeWinUsbCalls::Step;
using Status = WinUsbCalls::ReadStatus;

// A guard against a hang only: every wait below ends on an event long before it.
constexpr auto kHang = 20s;

class RecordingObserver : public StateObserver {
 public:
  void ConnectionChanged(bool connected) override { Add(connected ? "up" : "down"); }
  void SwitchesPublished(const PublishedSwitches& switches) override {
    Add("bits " + std::to_string(switches.bits));
  }
  void AttemptEnded(bool connected, DeviceProblem) override {
    if (onEnd) onEnd();
    Add(connected ? "ended connected" : "ended");
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  int Ends() {
    std::lock_guard lock(m_mutex);
    return m_ends;
  }
  // Runs on the reader thread inside AttemptEnded, before it is recorded.
  std::function<void()> onEnd;

 private:
  void Add(std::string call) {
    std::lock_guard lock(m_mutex);
    if (call.starts_with("ended")) ++m_ends;
    m_calls.push_back(std::move(call));
  }
  std::mutex m_mutex;
  std::vector<std::string> m_calls;
  int m_ends = 0;
};

// A context with an observer, and the service declared after it so that it stops first.
struct ReaderRun {
  explicit ReaderRun(ProductVariant variant = ProductVariant::Dravmino) : t(variant) {
    t.services.observer = &observer;
    t.clock.tick = 50'000;
    t.device.pipes = {{3, 0x81, 8}};
    t.ctx.reader = &service;
  }
  int Attempts() const { return t.device.calls.Count("GetPresentInterfaces"); }
  bool WaitForEnds(int n) {
    return WaitUntil([&] { return observer.Ends() >= n; }, kHang);
  }
  // The retry's next attempt: the clock moves past the period and the wait times out.
  void NextByRetry() {
    t.clock.tick = t.clock.tick + kWorkerRetryMs + 1;
    t.threads.TimeOut();
  }

  TestContext t;
  RecordingObserver observer;
  ReaderService service{t.ctx};
};

// ---------------------------------------------------------------------------------------------

struct RetryCase {
  const char* name;
  std::uint32_t begun;     // the tick of the first attempt
  std::uint32_t now;       // the tick when the wait times out
  bool attempts;           // a second attempt follows
  std::uint32_t nextWait;  // the time-out of the wait after that time-out
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

const RetryCase kRetries[] = {
    {"Exactly3000IsTooEarly", 50'000, 53'000, false, 1},
    {"After3001Attempts", 50'000, 53'001, true, 3'001},
    {"EarlyWakeWaitsTheRest", 50'000, 50'100, false, 2'901},
    {"SameTickWaitsTheWholePeriod", 50'000, 50'000, false, 3'001},
    // Unsigned: the time across a wrap of the tick count is the time that passed.
    {"WrapCountsTheTimeAcrossIt", 0xFFFF'FF00u, 40, false, 2'705},
    {"TickGoneBackAttemptsAtOnce", 50'000, 40'000, true, 3'001},
    {"LongAfterAttempts", 50'000, 86'400'000, true, 3'001},
};

class RetryDue : public ::testing::TestWithParam<RetryCase> {};

TEST_P(RetryDue, IsMoreThanThePeriodAfterTheAttemptBegan) {
  const RetryCase& c = GetParam();
  ReaderRun r;
  r.t.device.failAt = Step::kEnumFirstInterface;
  r.t.clock.tick = c.begun;
  ASSERT_TRUE(r.service.Start());
  // The first attempt comes at once; then the thread waits the whole period.
  ASSERT_TRUE(r.t.threads.WaitForWaits(1, kHang));
  EXPECT_EQ(r.Attempts(), 1);
  EXPECT_EQ(r.t.threads.Waits()[0], kWorkerRetryMs + 1);

  r.t.clock.tick = c.now;
  r.t.threads.TimeOut();
  ASSERT_TRUE(r.t.threads.WaitForWaits(2, kHang));
  EXPECT_EQ(r.Attempts(), c.attempts ? 2 : 1);
  EXPECT_EQ(r.t.threads.Waits()[1], c.nextWait);
}

INSTANTIATE_TEST_SUITE_P(ReaderService, RetryDue, ::testing::ValuesIn(kRetries),
                         [](const auto& info) { return std::string(info.param.name); });

// With the device absent, each retry makes one attempt with one system text, and opens no file.
TEST(ReaderService, AbsentDeviceIsTriedOncePerRetryWithOneTextEach) {
  ReaderRun r;
  r.t.device.failAt = Step::kEnumFirstInterface;
  ASSERT_TRUE(r.service.Start());
  for (std::size_t waits = 1; waits <= 4; ++waits) {
    ASSERT_TRUE(r.t.threads.WaitForWaits(waits, kHang));
    r.NextByRetry();
  }
  ASSERT_TRUE(r.t.threads.WaitForWaits(5, kHang));
  EXPECT_EQ(r.Attempts(), 5);
  EXPECT_EQ(r.t.debug.Texts().size(), 5u);
  EXPECT_EQ(r.t.device.calls.Count("OpenDeviceFile"), 0);
  EXPECT_EQ(r.t.device.calls.Count("DestroyInterfaceList(1)"), 5);
  EXPECT_EQ(r.observer.Ends(), 5);
}

TEST(ReaderService, NoThreadMeansNoAttempt) {
  ReaderRun r;
  r.t.threads.failStart = true;
  EXPECT_FALSE(r.service.Start());
  r.service.Stop();
  EXPECT_EQ(r.Attempts(), 0);
}

// ---------------------------------------------------------------------------------------------
// Arrivals.

TEST(ReaderService, ArrivalWhileWaitingAttemptsAtOnceAndSaysSo) {
  ReaderRun r;
  r.t.state.deviceLogSettings.mode = DeviceLogMode::kEveryAttempt;
  r.t.device.failAt = Step::kEnumFirstInterface;
  ASSERT_TRUE(r.service.Start());
  ASSERT_TRUE(r.t.threads.WaitForWaits(1, kHang));

  ArrivedDevice box;
  box.guidsNamed = true;
  box.guids = {ProfileOf(r.t.state.variant).deviceInterfaceGuid};
  OnDeviceArrival(r.t.ctx, box);
  ASSERT_TRUE(r.WaitForEnds(2));
  EXPECT_EQ(r.t.clock.tick.load(), 50'000u) << "no time had to pass";
  // The every-attempt trace: the first attempt's text, then the arrival's line before the
  // second attempt's own.
  const std::u16string arrival(kArrivalStartText.begin(), kArrivalStartText.end());
  EXPECT_EQ(r.t.debug.Texts(), (std::vector<std::u16string>{u"No more data available.", arrival,
                                                            u"No more data available."}));
}

TEST(ReaderService, ArrivalOfAnotherDeviceIsNotAnAttempt) {
  ReaderRun r;
  r.t.device.failAt = Step::kEnumFirstInterface;
  ASSERT_TRUE(r.service.Start());
  ASSERT_TRUE(r.t.threads.WaitForWaits(1, kHang));
  ArrivedDevice other;
  other.guidsNamed = true;
  other.guids = {Guid{1, 2, 3, {4, 0, 0, 0, 0, 0, 0, 0}}};
  OnDeviceArrival(r.t.ctx, other);
  // Let the retry come: had the arrival counted, its attempt would have come before it.
  r.NextByRetry();
  ASSERT_TRUE(r.t.threads.WaitForWaits(2, kHang));
  EXPECT_EQ(r.Attempts(), 2);
  EXPECT_EQ(r.t.threads.Raises(), 0);
}

// An arrival during an attempt (which may have looked before the device came) is kept: the
// next attempt follows that one's end without any wait.
TEST(ReaderService, ArrivalDuringAnAttemptIsKeptForRightAfterIt) {
  ReaderRun r;
  r.t.device.blockWhenEmpty = true;
  ASSERT_TRUE(r.service.Start());
  ASSERT_TRUE(r.t.device.WaitForBlockedRead(kHang));
  r.service.Arrival();
  std::promise<std::size_t> waitsAtSecond;
  r.t.device.onCall = [&](const std::string& call) {
    if (call == "GetPresentInterfaces") waitsAtSecond.set_value(r.t.threads.Waits().size());
  };
  r.t.device.Push({.bytes = {}, .status = Status::kFailed, .errorText = u"Gone."});
  auto second = waitsAtSecond.get_future();
  ASSERT_EQ(second.wait_for(kHang), std::future_status::ready);
  EXPECT_EQ(second.get(), 0u) << "the second attempt began without a wait";
  ASSERT_TRUE(r.WaitForEnds(1));
}

// ---------------------------------------------------------------------------------------------
// The values through one attempt's life, taken at each stage.

struct Snapshot {
  bool connected;
  std::uint8_t block0;
  std::uint8_t block1;
  bool operator==(const Snapshot&) const = default;
};

void PrintTo(const Snapshot& s, std::ostream* os) {
  *os << "{connected " << s.connected << ", block " << int(s.block0) << " " << int(s.block1) << "}";
}

class AttemptLife : public ::testing::Test {
 protected:
  AttemptLife() {
    m_r.t.companion.window = 0x77;
    m_r.t.device.onCall = [this](const std::string& call) {
      if (call == "GetPresentInterfaces" || call.starts_with("ReadPipe(") ||
          call.starts_with("FreeInterface(") || call.starts_with("CloseDeviceFile(")) {
        Keep(call);
      }
    };
    m_r.observer.onEnd = [this] { Keep("ended"); };
  }
  ~AttemptLife() override { m_r.service.Stop(); }

  void Keep(const std::string& stage) {
    const Snapshot now{m_r.t.state.connected.load(), m_r.t.sharedMemory.Byte(0),
                       m_r.t.sharedMemory.Byte(1)};
    std::lock_guard lock(m_mutex);
    m_stages.emplace_back(stage, now);
  }
  std::vector<std::pair<std::string, Snapshot>> Stages() {
    std::lock_guard lock(m_mutex);
    return m_stages;
  }
  // The next attempt, whole: the first at the start, the others by the retry.
  void RunOneAttempt() {
    {
      std::lock_guard lock(m_mutex);
      m_stages.clear();
    }
    const int ends = m_r.observer.Ends();
    if (ends == 0) {
      ASSERT_TRUE(m_r.service.Start());
    } else {
      ASSERT_TRUE(m_r.t.threads.WaitForWaits(static_cast<std::size_t>(ends), kHang));
      m_r.NextByRetry();
    }
    ASSERT_TRUE(m_r.WaitForEnds(ends + 1));
  }

  ReaderRun m_r;
  std::mutex m_mutex;
  std::vector<std::pair<std::string, Snapshot>> m_stages;
};

TEST_F(AttemptLife, OpenFailsFromTheStart) {
  EXPECT_EQ(m_r.t.sharedMemory.creates.load(), 0) << "no block before the first attempt";
  m_r.t.device.failAt = Step::kEnumFirstInterface;

  RunOneAttempt();

  const std::vector<std::pair<std::string, Snapshot>> expected = {
      {"GetPresentInterfaces", {false, 0, 0}},  // block prepared before the open
      {"ended", {false, 0, 0}},
  };
  EXPECT_EQ(Stages(), expected);
  EXPECT_EQ(m_r.t.sharedMemory.Bytes(),
            (std::array<std::uint8_t, 8>{0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(m_r.t.debug.Texts().size(), 1u);
  EXPECT_EQ(m_r.observer.Calls(), std::vector<std::string>{"ended"});
}

TEST_F(AttemptLife, OpensReadsThenLosesTheDevice) {
  m_r.t.device.PushReport({0, 0, 0x05, 0});
  m_r.t.device.PushReport({0, 0, 0x07, 0});
  m_r.t.device.Push({.bytes = {}, .status = Status::kFailed, .errorText = u"Gone."});

  RunOneAttempt();

  const std::vector<std::pair<std::string, Snapshot>> expected = {
      {"GetPresentInterfaces", {false, 0, 0}},
      {"ReadPipe(4,129,8)", {true, 1, 0}},     // opened: byte 0 and connected set
      {"ReadPipe(4,129,8)", {true, 1, 0x05}},  // after the first report
      {"ReadPipe(4,129,8)", {true, 1, 0x07}},  // after the second report
      {"FreeInterface(4)", {true, 0, 0x07}},   // byte 0 cleared before the release
      {"CloseDeviceFile(3)", {true, 0, 0x07}},
      {"ended", {true, 0, 0x07}},  // connected stays set after the read failure
  };
  EXPECT_EQ(Stages(), expected);
  EXPECT_EQ(m_r.t.state.switchBits.load(), 0x07);
  EXPECT_EQ(m_r.t.debug.Texts(), std::vector<std::u16string>{u"Gone."});
  EXPECT_EQ(m_r.observer.Calls(),
            (std::vector<std::string>{"up", "bits 5", "bits 7", "down", "ended connected"}));
}

// switchBits survives from one connection to the next; connected survives a lost device
// until a later open fails, and then falls.
TEST_F(AttemptLife, StateCarriesAcrossAttempts) {
  m_r.t.device.PushReport({0, 0, 0x05});
  RunOneAttempt();  // reads 0x05, then the script is empty: the read fails
  ASSERT_EQ(m_r.t.state.switchBits.load(), 0x05);
  ASSERT_TRUE(m_r.t.state.connected.load());

  // The next connection's first report is compared with the last byte of the previous one:
  // only switch 0 changed (off), switch 2 stays on.
  m_r.t.device.PushReport({0, 0, 0x04});
  RunOneAttempt();
  const auto posts = m_r.t.companion.Posts();
  ASSERT_FALSE(posts.empty());
  EXPECT_EQ(posts.back().message, kMsgSwitchOff);
  EXPECT_EQ(posts.back().wParam, 0u);
  EXPECT_EQ(m_r.t.state.switchBits.load(), 0x04);
  EXPECT_TRUE(m_r.t.state.connected.load());

  // Device gone: the next attempt initialises the block again but keeps switchBits.
  m_r.t.device.failAt = Step::kEnumFirstInterface;
  RunOneAttempt();
  EXPECT_EQ(Stages().back().second, (Snapshot{false, 0, 0}));
  EXPECT_EQ(m_r.t.state.switchBits.load(), 0x04);
  // The block was mapped once and is reused by every attempt.
  EXPECT_EQ(m_r.t.sharedMemory.creates.load(), 1);
  EXPECT_EQ(m_r.t.sharedMemory.maps.load(), 1);
}

TEST_F(AttemptLife, OpenWithoutABlockStillReads) {
  m_r.t.sharedMemory.failCreate = true;
  m_r.t.device.PushReport({0, 0, 0x1F});
  RunOneAttempt();

  ASSERT_EQ(m_r.t.errorBox.Boxes().size(), 1u);
  EXPECT_EQ(m_r.t.device.calls.Count("ReadPipe("), 2);
  EXPECT_EQ(m_r.t.state.switchBits.load(), 0) << "without the block reports are dropped";
  EXPECT_TRUE(m_r.t.companion.Posts().empty());
  EXPECT_TRUE(m_r.t.state.connected.load());
}

// ---------------------------------------------------------------------------------------------
// Stop, wherever the thread is. Stop returns only once the thread has ended (it joins), so
// everything checked after it is final.

TEST(ReaderServiceStop, DuringAReadCancelsItClosesAndSaysNothing) {
  ReaderRun r;
  r.t.state.deviceLogSettings.mode = DeviceLogMode::kChanges;
  r.t.device.blockWhenEmpty = true;
  r.t.device.PushReport({0, 0, 0x03});
  ASSERT_TRUE(r.service.Start());
  ASSERT_TRUE(WaitUntil([&] { return r.t.device.ReadsDone() == 1; }, kHang));
  ASSERT_TRUE(r.t.device.WaitForBlockedRead(kHang));

  r.service.Stop();

  EXPECT_GE(r.t.device.calls.Count("AbortPipe(4,129)"), 1);
  EXPECT_EQ(r.t.device.calls.Count("FreeInterface(4)"), 1);
  EXPECT_EQ(r.t.device.calls.Count("CloseDeviceFile(3)"), 1);
  EXPECT_EQ(r.t.sharedMemory.Byte(0), 0) << "the connected byte goes back to 0";
  EXPECT_EQ(r.t.sharedMemory.Byte(1), 0x03);
  // The read's end is the program's, not the box's: no "disconnected" and no attempt end.
  std::vector<std::string> lines;
  for (const auto& line : r.t.debug.Lines()) lines.push_back(line.text);
  EXPECT_EQ(lines, std::vector<std::string>{"switch box connected"});
  EXPECT_EQ(r.observer.Calls(), (std::vector<std::string>{"up", "bits 3", "down"}));
  EXPECT_TRUE(r.t.debug.Texts().empty()) << "a cancel traces no system text";

  // Stopped for good: a second stop and a late arrival change nothing.
  r.service.Stop();
  r.service.Arrival();
  EXPECT_EQ(r.Attempts(), 1);
}

// The open that is in progress when the stop comes is let finish and closed at once; nothing
// is read and the block never says "connected".
TEST(ReaderServiceStop, DuringAnOpenClosesWhatItOpened) {
  ReaderRun r;
  std::promise<void> inOpen;
  std::promise<void> goOn;
  auto go = goOn.get_future().share();
  r.t.device.onCall = [&](const std::string& call) {
    if (call.starts_with("InitializeInterface(")) {
      inOpen.set_value();
      go.wait();
    }
  };
  ASSERT_TRUE(r.service.Start());
  ASSERT_EQ(inOpen.get_future().wait_for(kHang), std::future_status::ready);

  std::thread stopper([&] { r.service.Stop(); });
  // The stop has been asked for (its wake-up raised) before the open goes on.
  ASSERT_TRUE(WaitUntil([&] { return r.t.threads.Raises() >= 1; }, kHang));
  goOn.set_value();
  stopper.join();

  EXPECT_EQ(r.t.device.calls.Count("ReadPipe("), 0);
  EXPECT_EQ(r.t.device.calls.Count("FreeInterface(4)"), 1);
  EXPECT_EQ(r.t.device.calls.Count("CloseDeviceFile(3)"), 1);
  EXPECT_EQ(r.t.sharedMemory.Byte(0), 0);
  EXPECT_FALSE(r.t.state.connected.load());
  EXPECT_TRUE(r.observer.Calls().empty());
}

TEST(ReaderServiceStop, WhileWaitingForTheRetryEndsTheWait) {
  ReaderRun r;
  r.t.device.failAt = Step::kEnumFirstInterface;
  ASSERT_TRUE(r.service.Start());
  ASSERT_TRUE(r.t.threads.WaitForWaits(1, kHang));

  r.service.Stop();

  EXPECT_EQ(r.Attempts(), 1);
  EXPECT_EQ(r.t.threads.Waits().size(), 1u) << "the wait ended by the stop, not by a time-out";
}

// A cancel that comes just before the system's read begins to wait finds nothing to abort
// (WinUSB's abort ends only a read in progress): the stop cancels again until the thread ends.
TEST(ReaderServiceStop, CancelThatCameTooEarlyIsRepeated) {
  ReaderRun r;
  std::promise<void> inRead;
  std::promise<void> goOn;
  auto go = goOn.get_future().share();
  r.t.device.blockWhenEmpty = true;
  r.t.device.onCall = [&](const std::string& call) {
    // Held at the door of the read, before the fake counts it as waiting.
    if (call.starts_with("ReadPipe(")) {
      inRead.set_value();
      go.wait();
    }
  };
  ASSERT_TRUE(r.service.Start());
  ASSERT_EQ(inRead.get_future().wait_for(kHang), std::future_status::ready);
  std::thread stopper([&] { r.service.Stop(); });
  // The first abort has come and found no read waiting.
  ASSERT_TRUE(WaitUntil([&] { return r.t.device.calls.Count("AbortPipe(") >= 1; }, kHang));
  goOn.set_value();
  stopper.join();
  EXPECT_GE(r.t.device.calls.Count("AbortPipe("), 2);
  EXPECT_EQ(r.t.device.calls.Count("CloseDeviceFile(3)"), 1);
}

}  // namespace
