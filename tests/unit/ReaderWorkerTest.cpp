// The connection supervisor's start decisions and the reader worker's effects through one
// connection attempt, run on the test's thread through the recording thread starter.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/ReaderWorker.h"
#include "publish/CompanionNotifier.h"
#include "tests/support/Fakes.h"

namespace {

using Read = FakeDeviceAccess::Read;
using Step = FakeDeviceAccess::Step;
using Mode = FakeThreadStarter::Mode;

struct SupervisorCase {
  const char* name;
  std::uint32_t last;
  std::uint32_t now;
  bool workerRunning = false;
  Mode starter = Mode::kRecord;
  bool starts;  // a thread start is asked for
};

void PrintTo(const SupervisorCase& c, std::ostream* os) { *os << c.name; }

const SupervisorCase kDecisions[] = {
    {.name = "Exactly3000IsTooEarly", .last = 50'000, .now = 53'000, .starts = false},
    {.name = "After3001Starts", .last = 50'000, .now = 53'001, .starts = true},
    {.name = "EarlierTickStillWaits", .last = 50'000, .now = 50'100, .starts = false},
    {.name = "EqualTickStarts", .last = 50'000, .now = 50'000, .starts = true},
    {.name = "WrappedTickStartsAtOnce", .last = 0xFFFF'FF00u, .now = 40, .starts = true},
    {.name = "FirstTickAt3000Waits", .last = 0, .now = 3'000, .starts = false},
    {.name = "FirstTickAt100Waits", .last = 0, .now = 100, .starts = false},
    {.name = "FirstTickAbove3000Starts", .last = 0, .now = 3'001, .starts = true},
    {.name = "FirstTickLongAfterBootStarts", .last = 0, .now = 86'400'000, .starts = true},
    {.name = "RunningWorkerBlocksAStart",
     .last = 50'000,
     .now = 90'000,
     .workerRunning = true,
     .starts = false},
    {.name = "RunningWorkerBlocksAnEqualTick",
     .last = 50'000,
     .now = 50'000,
     .workerRunning = true,
     .starts = false},
    {.name = "FailedStartClearsRunningKeepsTick",
     .last = 50'000,
     .now = 60'000,
     .starter = Mode::kFail,
     .starts = true},
};

class SupervisorDecision : public ::testing::TestWithParam<SupervisorCase> {};

TEST_P(SupervisorDecision, StartsOnlyWhenDue) {
  const SupervisorCase& c = GetParam();
  TestContext t;
  t.state.lastWorkerStartTick = c.last;
  t.state.workerRunning.store(c.workerRunning);
  t.clock.tick = c.now;
  t.threads.mode = c.starter;

  ConnectionSupervisor(t.ctx);

  EXPECT_EQ(t.threads.starts.load(), c.starts ? 1 : 0);
  if (c.starts) {
    EXPECT_EQ(t.state.lastWorkerStartTick, c.now);
    const bool created = c.starter != Mode::kFail;
    EXPECT_EQ(t.state.workerRunning.load(), created);
    if (created) {
      const auto pending = t.threads.PendingStarts();
      ASSERT_EQ(pending.size(), 1u);
      EXPECT_EQ(pending[0].entry, &ReaderWorker);
      EXPECT_EQ(pending[0].param, &t.ctx);
    }
  } else {
    EXPECT_EQ(t.state.lastWorkerStartTick, c.last);
    EXPECT_EQ(t.state.workerRunning.load(), c.workerRunning);
  }
  // The supervisor never touches what the worker owns.
  EXPECT_TRUE(t.device.calls.Entries().empty());
  EXPECT_FALSE(t.state.connected.load());
}

INSTANTIATE_TEST_SUITE_P(ReaderWorker, SupervisorDecision, ::testing::ValuesIn(kDecisions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReaderWorker, FailedStartIsRetriedOnlyAfterTheSameSpacing) {
  TestContext t;
  t.threads.mode = Mode::kFail;
  t.clock.tick = 10'000;
  ConnectionSupervisor(t.ctx);
  for (std::uint32_t tick = 10'100; tick <= 13'000; tick += 100) {
    t.clock.tick = tick;
    ConnectionSupervisor(t.ctx);
  }
  EXPECT_EQ(t.threads.starts.load(), 1);
  t.clock.tick = 13'100;
  ConnectionSupervisor(t.ctx);
  EXPECT_EQ(t.threads.starts.load(), 2);
}

// With the device absent, every 31st tick of a 100 ms timer starts a worker, and each attempt
// writes exactly one system text.
TEST(ReaderWorker, AbsentDeviceIsRetriedEvery31stTick) {
  TestContext t;
  t.device.failAt = Step::kEnumFirstInterface;
  std::vector<std::uint32_t> startTicks;
  for (std::uint32_t tick = 5'000; tick < 5'000 + 100 * 100; tick += 100) {
    t.clock.tick = tick;
    const int before = t.threads.starts.load();
    ConnectionSupervisor(t.ctx);
    if (t.threads.starts.load() != before) startTicks.push_back(tick);
    t.threads.RunPending();
    EXPECT_FALSE(t.state.workerRunning.load());
  }
  ASSERT_GE(startTicks.size(), 3u);
  for (std::size_t i = 1; i < startTicks.size(); ++i) {
    EXPECT_EQ(startTicks[i] - startTicks[i - 1], 3'100u);
  }
  EXPECT_EQ(t.debug.Texts().size(), startTicks.size());
  EXPECT_EQ(t.device.calls.Count("OpenDeviceFile"), 0);
  EXPECT_EQ(t.device.calls.Count("DestroyInterfaceList(1)"), static_cast<int>(startTicks.size()));
}

// ---------------------------------------------------------------------------------------------
// The values through one worker's life, taken at each stage.

struct Snapshot {
  bool workerRunning;
  bool connected;
  std::uint8_t block0;
  std::uint8_t block1;
  bool operator==(const Snapshot&) const = default;
};

void PrintTo(const Snapshot& s, std::ostream* os) {
  *os << "{running " << s.workerRunning << ", connected " << s.connected << ", block "
      << int(s.block0) << " " << int(s.block1) << "}";
}

class WorkerLife : public ::testing::Test {
 protected:
  WorkerLife() {
    m_t.device.pipes = {{3, 0x81, 8}};
    m_t.companion.window = 0x77;
    m_t.device.onCall = [this](const std::string& call) {
      if (call == "GetPresentInterfaces" || call.starts_with("ReadPipe(") ||
          call.starts_with("FreeInterface(") || call.starts_with("CloseDeviceFile(")) {
        m_stages.push_back({call, Take()});
      }
    };
  }

  Snapshot Take() {
    return {m_t.state.workerRunning.load(), m_t.state.connected.load(), m_t.sharedMemory.Byte(0),
            m_t.sharedMemory.Byte(1)};
  }

  // One supervisor tick that starts a worker, then the worker's whole run.
  void RunOneWorker() {
    m_stages.clear();
    m_t.clock.tick = m_t.clock.tick + 3'001;
    ConnectionSupervisor(m_t.ctx);
    ASSERT_TRUE(m_t.state.workerRunning.load());
    ASSERT_EQ(m_t.threads.RunPending(), 1);
    m_stages.push_back({"ended", Take()});
  }

  TestContext m_t;
  std::vector<std::pair<std::string, Snapshot>> m_stages;
};

TEST_F(WorkerLife, OpenFailsFromTheStart) {
  // Before the first start: nothing set and no block.
  EXPECT_EQ(m_t.sharedMemory.creates.load(), 0);
  m_t.device.failAt = Step::kEnumFirstInterface;
  m_t.state.deviceLink.reportLength = 9;
  m_t.state.deviceLink.interruptPipeId = 0x85;

  RunOneWorker();

  const std::vector<std::pair<std::string, Snapshot>> expected = {
      {"GetPresentInterfaces", {true, false, 0, 0}},  // block prepared before the open
      {"ended", {false, false, 0, 0}},
  };
  EXPECT_EQ(m_stages, expected);
  EXPECT_EQ(m_t.sharedMemory.Bytes(),
            (std::array<std::uint8_t, 8>{0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(m_t.state.deviceLink.interfaceHandle, kInvalidHandle);
  EXPECT_EQ(m_t.state.deviceLink.interruptPipeId, 0) << "the worker resets the link before opening";
  EXPECT_EQ(m_t.state.deviceLink.reportLength, 9) << "the report length survives a failed open";
  EXPECT_EQ(m_t.debug.Texts().size(), 1u);
}

TEST_F(WorkerLife, OpensReadsThenLosesTheDevice) {
  m_t.device.PushReport({0, 0, 0x05, 0});
  m_t.device.PushReport({0, 0, 0x07, 0});
  m_t.device.Push(
      {.bytes = {}, .status = DeviceAccess::ReadStatus::kFailed, .errorText = u"Gone."});

  RunOneWorker();

  const std::vector<std::pair<std::string, Snapshot>> expected = {
      {"GetPresentInterfaces", {true, false, 0, 0}},
      {"ReadPipe(4,129,8)", {true, true, 1, 0}},     // opened: byte 0 and connected set
      {"ReadPipe(4,129,8)", {true, true, 1, 0x05}},  // after the first report
      {"ReadPipe(4,129,8)", {true, true, 1, 0x07}},  // after the second report
      {"FreeInterface(4)", {true, true, 0, 0x07}},   // byte 0 cleared before the release
      {"CloseDeviceFile(3)", {true, true, 0, 0x07}},
      {"ended", {false, true, 0, 0x07}},  // connected stays set after the read failure
  };
  EXPECT_EQ(m_stages, expected);
  EXPECT_EQ(m_t.state.switchBits.load(), 0x07);
  EXPECT_EQ(m_t.state.deviceLink.interfaceHandle, kNullHandle);
  EXPECT_EQ(m_t.debug.Texts(), std::vector<std::u16string>{u"Gone."});
}

// switchBits survives from one connection to the next; connected survives a lost device
// until a later open fails, and then falls.
TEST_F(WorkerLife, StateCarriesAcrossWorkers) {
  m_t.device.PushReport({0, 0, 0x05});
  RunOneWorker();  // reads 0x05, then the script is empty: the read fails
  ASSERT_EQ(m_t.state.switchBits.load(), 0x05);
  ASSERT_TRUE(m_t.state.connected.load());

  // The next connection's first report is compared with the last byte of the previous one:
  // only switch 0 changed (off), switch 2 stays on.
  m_t.device.PushReport({0, 0, 0x04});
  RunOneWorker();
  const auto posts = m_t.companion.Posts();
  ASSERT_FALSE(posts.empty());
  EXPECT_EQ(posts.back().message, kMsgSwitchOff);
  EXPECT_EQ(posts.back().wParam, 0u);
  EXPECT_EQ(m_t.state.switchBits.load(), 0x04);
  EXPECT_TRUE(m_t.state.connected.load());

  // Device gone: the next worker re-initialises the block but keeps switchBits.
  m_t.device.failAt = Step::kEnumFirstInterface;
  RunOneWorker();
  EXPECT_EQ(m_stages.back().second, (Snapshot{false, false, 0, 0}));
  EXPECT_EQ(m_t.state.switchBits.load(), 0x04);
  // The block was mapped once and is reused by every worker.
  EXPECT_EQ(m_t.sharedMemory.creates.load(), 1);
  EXPECT_EQ(m_t.sharedMemory.maps.load(), 1);
}

TEST_F(WorkerLife, OpenWithoutABlockStillReads) {
  m_t.sharedMemory.failCreate = true;
  m_t.device.PushReport({0, 0, 0x1F});
  RunOneWorker();

  ASSERT_EQ(m_t.errorBox.Boxes().size(), 1u);
  EXPECT_EQ(m_t.device.calls.Count("ReadPipe("), 2);
  EXPECT_EQ(m_t.state.switchBits.load(), 0) << "without the block reports are dropped";
  EXPECT_TRUE(m_t.companion.Posts().empty());
  EXPECT_TRUE(m_t.state.connected.load());
  EXPECT_FALSE(m_t.state.workerRunning.load());
}

}  // namespace
