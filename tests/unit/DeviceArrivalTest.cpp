// The arrival trigger of the connection supervisor: which arrivals run the supervisor step,
// and that they go through the same interlock as the timer's ticks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/DeviceArrival.h"
#include "device/DeviceLog.h"
#include "device/ReaderWorker.h"
#include "tests/support/Fakes.h"

namespace {

using Mode = FakeThreadStarter::Mode;
using Step = FakeDeviceAccess::Step;

constexpr Guid kOtherGuid = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

ArrivedDevice Named(std::vector<Guid> guids) {
  ArrivedDevice device;
  device.guidsNamed = true;
  device.guids = std::move(guids);
  return device;
}

ArrivedDevice Named(ProductVariant variant) {
  return Named({kOtherGuid, ProfileOf(variant).deviceInterfaceGuid});
}

// A device that names no class, by what its cached descriptors allow.
ArrivedDevice Unnamed(bool hub, bool bosPossible, bool vendorInterface) {
  ArrivedDevice device;
  device.hub = hub;
  device.bosPossible = bosPossible;
  device.vendorInterface = vendorInterface;
  return device;
}

struct ArrivalCase {
  const char* name;
  ArrivedDevice device;
  bool workerRunning = false;
  bool timerActive = true;
  Mode starter = Mode::kRecord;
  bool starts;  // a thread start is asked for
};

void PrintTo(const ArrivalCase& c, std::ostream* os) { *os << c.name; }

// The last start was 100 ms ago (a failed attempt has just ended): a tick would wait.
constexpr std::uint32_t kLastStart = 50'000;
constexpr std::uint32_t kNow = 50'100;

const ArrivalCase kArrivals[] = {
    {.name = "OurNamedBoxRightAfterAFailedStartStartsOne",
     .device = Named(ProductVariant::Dravmino),
     .starts = true},
    {.name = "UnnamedUsb201DeviceMayBeOursStartsOne",
     .device = Unnamed(false, true, false),
     .starts = true},
    {.name = "UnnamedVendorInterfaceMayBeOursStartsOne",
     .device = Unnamed(false, false, true),
     .starts = true},
    {.name = "WhileAWorkerRunsNoSecondWorker",
     .device = Named(ProductVariant::Dravmino),
     .workerRunning = true,
     .starts = false},
    {.name = "AfterTheTimerStoppedNothing",
     .device = Named(ProductVariant::Dravmino),
     .timerActive = false,
     .starts = false},
    {.name = "OtherProductsBoxCostsNothing",
     .device = Named(ProductVariant::Korvelanix),
     .starts = false},
    {.name = "DeviceNamedWithNoClassesCostsNothing",
     .device = Named(std::vector<Guid>{}),
     .starts = false},
    {.name = "HubCostsNothing", .device = Unnamed(true, true, true), .starts = false},
    {.name = "Usb20DeviceWithoutVendorInterfaceCostsNothing",
     .device = Unnamed(false, false, false),
     .starts = false},
    {.name = "FailedThreadStartClearsTheInterlock",
     .device = Named(ProductVariant::Dravmino),
     .starter = Mode::kFail,
     .starts = true},
};

class Arrival : public ::testing::TestWithParam<ArrivalCase> {};

TEST_P(Arrival, RunsTheSupervisorStepOnlyForAPossibleBox) {
  const ArrivalCase& c = GetParam();
  TestContext t(ProductVariant::Dravmino);
  t.state.activeTimerId = c.timerActive ? 1 : 0;
  t.state.lastWorkerStartTick = kLastStart;
  t.state.workerRunning.store(c.workerRunning);
  t.clock.tick = kNow;
  t.threads.mode = c.starter;

  OnDeviceArrival(t.ctx, c.device);

  EXPECT_EQ(t.threads.starts.load(), c.starts ? 1 : 0);
  if (c.starts) {
    EXPECT_EQ(t.state.lastWorkerStartTick, kNow);
    EXPECT_EQ(t.state.workerRunning.load(), c.starter != Mode::kFail);
  } else {
    EXPECT_EQ(t.state.lastWorkerStartTick, kLastStart);
    EXPECT_EQ(t.state.workerRunning.load(), c.workerRunning);
  }
  // Kept for later only when it was a possible box that found a worker running.
  EXPECT_EQ(t.state.arrivalPending, c.workerRunning && c.timerActive);
  if (!c.starts && !c.workerRunning) {
    // Another device costs nothing: not even the tick count is read.
    EXPECT_EQ(t.clock.reads.load(), 0);
  }
  // Nothing of the device is touched on the user-interface thread.
  EXPECT_TRUE(t.device.calls.Entries().empty());
  EXPECT_TRUE(t.journal.Entries().empty());
}

INSTANTIATE_TEST_SUITE_P(DeviceArrival, Arrival, ::testing::ValuesIn(kArrivals),
                         [](const auto& info) { return std::string(info.param.name); });

// The order of triggers: an arrival during a worker starts nothing while it runs and is kept for
// the first tick after it; an arrival's start counts as the last start for the timer's spacing.
TEST(DeviceArrival, ArrivalStartsShareTheTimersSpacingAndInterlock) {
  TestContext t(ProductVariant::Korvelanix);
  const ArrivedDevice box = Named(ProductVariant::Korvelanix);
  t.state.activeTimerId = 1;
  t.device.failAt = Step::kEnumFirstInterface;

  // A tick starts a worker; the box is absent, the worker fails.
  t.clock.tick = 10'000;
  ConnectionSupervisor(t.ctx);
  ASSERT_EQ(t.threads.starts.load(), 1);
  // An arrival while that worker still runs: no second worker, now or at a tick.
  t.clock.tick = 10'050;
  OnDeviceArrival(t.ctx, box);
  t.clock.tick = 10'100;
  ConnectionSupervisor(t.ctx);
  EXPECT_EQ(t.threads.starts.load(), 1);
  // That worker had looked before the box came and fails; the first tick after it has ended
  // starts the next one, inside the spacing.
  ASSERT_EQ(t.threads.RunPending(), 1);
  EXPECT_FALSE(t.state.workerRunning.load());
  t.clock.tick = 10'200;
  ConnectionSupervisor(t.ctx);
  EXPECT_EQ(t.threads.starts.load(), 2);
  ASSERT_EQ(t.threads.RunPending(), 1);
  // Used up: the following ticks wait for the spacing again.
  t.clock.tick = 10'300;
  ConnectionSupervisor(t.ctx);
  EXPECT_EQ(t.threads.starts.load(), 2);

  // An arrival right after a failed start: a worker at once.
  t.clock.tick = 10'350;
  OnDeviceArrival(t.ctx, box);
  EXPECT_EQ(t.threads.starts.load(), 3);
  EXPECT_EQ(t.state.lastWorkerStartTick, 10'350u);
  ASSERT_EQ(t.threads.RunPending(), 1);

  // The timer counts from the arrival's start.
  t.clock.tick = 13'350;
  ConnectionSupervisor(t.ctx);
  EXPECT_EQ(t.threads.starts.load(), 3);
  t.clock.tick = 13'351;
  ConnectionSupervisor(t.ctx);
  EXPECT_EQ(t.threads.starts.load(), 4);
  ASSERT_EQ(t.threads.RunPending(), 1);
  // Every attempt was one worker run with one failed enumeration; the two that arrivals started
  // (the kept one at a tick, and the one at once) say so first.
  std::vector<bool> arrivalTraces;
  for (const std::u16string& text : t.debug.Texts()) {
    arrivalTraces.push_back(Utf8(text) == kArrivalStartText);
  }
  EXPECT_EQ(arrivalTraces, (std::vector<bool>{false, true, false, true, false, false}));
}

// A kept arrival tried again: nothing while the worker runs, a start as soon as it has ended,
// and nothing more once used up.
TEST(DeviceArrival, KeptArrivalTriedAgainStartsAsSoonAsTheWorkerHasEnded) {
  TestContext t(ProductVariant::Dravmino);
  t.state.activeTimerId = 1;
  t.device.failAt = Step::kEnumFirstInterface;
  t.clock.tick = 20'000;
  ConnectionSupervisor(t.ctx);
  ASSERT_EQ(t.threads.starts.load(), 1);

  RetryKeptArrival(t.ctx);  // none kept
  t.clock.tick = 20'005;
  OnDeviceArrival(t.ctx, Named(ProductVariant::Dravmino));
  RetryKeptArrival(t.ctx);
  EXPECT_EQ(t.threads.starts.load(), 1);
  EXPECT_TRUE(t.state.arrivalPending);

  ASSERT_EQ(t.threads.RunPending(), 1);
  t.clock.tick = 20'010;
  RetryKeptArrival(t.ctx);
  EXPECT_EQ(t.threads.starts.load(), 2);
  EXPECT_FALSE(t.state.arrivalPending);
  EXPECT_EQ(t.state.lastWorkerStartTick, 20'010u);
  ASSERT_EQ(t.threads.RunPending(), 1);
  RetryKeptArrival(t.ctx);
  EXPECT_EQ(t.threads.starts.load(), 2);

  // After the teardown a kept arrival starts nothing.
  t.clock.tick = 20'020;
  OnDeviceArrival(t.ctx, Named(ProductVariant::Dravmino));
  ASSERT_EQ(t.threads.RunPending(), 1);
  t.state.arrivalPending = true;
  t.state.activeTimerId = 0;
  RetryKeptArrival(t.ctx);
  EXPECT_EQ(t.threads.starts.load(), 3);
}

}  // namespace
