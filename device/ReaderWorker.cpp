#include "device/ReaderWorker.h"

#include "app/AppContext.h"
#include "device/DeviceLog.h"
#include "device/DeviceOpen.h"
#include "device/ReportReader.h"
#include "platform/Clock.h"
#include "platform/DeviceAccess.h"
#include "platform/Services.h"
#include "platform/StateObserver.h"
#include "platform/Threads.h"
#include "publish/SharedBlock.h"

void ReaderWorker(void* param) {
  AppContext& ctx = *static_cast<AppContext*>(param);
  RuntimeState& state = ctx.state;
  DeviceAccess& device = *ctx.services.device;
  DeviceLink& link = state.deviceLink;

  link.interfaceHandle = kNullHandle;
  link.interruptPipeId = 0;

  // This attempt's device calls write their system texts through the device log, which
  // decides what reaches the platform's output.
  DeviceLog log(*ctx.services.debug, state.deviceLogSettings, state.deviceLogMemory);
  Services services = ctx.services;
  services.debug = &log;
  AppContext attempt{state, services};
  if (state.workerStartedByArrival) log.TraceArrivalStart();

  PrepareSharedBlock(ctx);
  const bool opened =
      OpenDeviceLink(device, log, link, ProfileOf(state.variant).deviceInterfaceGuid);

  if (opened) {
    WriteConnectedByte(state.sharedBlock, 1);
    state.deviceProblem.store(DeviceProblem::kNone, std::memory_order_relaxed);
    state.connected.store(true, std::memory_order_relaxed);
    if (ctx.services.observer != nullptr) ctx.services.observer->ConnectionChanged(true);
    log.Record(DeviceEvent::kConnected);
    while (ReadSwitchReport(attempt) == 0) {
    }
    WriteConnectedByte(state.sharedBlock, 0);
    if (ctx.services.observer != nullptr) ctx.services.observer->ConnectionChanged(false);
    CloseDeviceLink(device, link);
    log.Record(DeviceEvent::kDisconnected);
  } else {
    const DeviceProblem problem = device.LastProblem();
    state.deviceProblem.store(problem, std::memory_order_relaxed);
    state.connected.store(false, std::memory_order_relaxed);
    log.Record(DeviceEvent::kOpenFailed, problem, device.LastProblemNote());
  }
  // What the attempt leaves, read before the end: a next worker may start right after it.
  const bool connected = state.connected.load(std::memory_order_relaxed);
  const DeviceProblem problem = state.deviceProblem.load(std::memory_order_relaxed);
  StateObserver* observer = ctx.services.observer;
  // Sequentially consistent: a thread that asks the observer for this end and then looks at
  // workerRunning either sees it cleared or is heard by AttemptEnded.
  state.workerRunning.store(false, std::memory_order_seq_cst);
  if (observer != nullptr) observer->AttemptEnded(connected, problem);
}

std::uint32_t MsUntilRetryDue(const RuntimeState& state, std::uint32_t now) {
  if (state.arrivalPending) return 0;
  // As ConnectionSupervisor decides it: due once more than kWorkerRetryMs have passed, or when
  // the tick count has gone back. The tick of the last start itself (a step right after it)
  // waits for the whole spacing: the tick count moves forward until the next step.
  const std::uint32_t last = state.lastWorkerStartTick;
  if (now < last || now - last > kWorkerRetryMs) return 0;
  return kWorkerRetryMs + 1 - (now - last);
}

void ConnectionSupervisor(AppContext& ctx, SupervisorTrigger trigger) {
  RuntimeState& state = ctx.state;
  const bool arrival = trigger == SupervisorTrigger::kArrival;
  if (state.workerRunning.load(std::memory_order_acquire)) {
    // That worker may have looked for the box before it arrived: the arrival stays due for the
    // first step after the worker has ended. Still never a second worker.
    if (arrival) state.arrivalPending = true;
    return;
  }

  const std::uint32_t now = ctx.services.clock->TickCount();
  const std::uint32_t last = state.lastWorkerStartTick;
  const bool due = now <= last || now - last > kWorkerRetryMs;
  if (!due && !arrival && !state.arrivalPending) return;

  state.workerStartedByArrival = arrival || state.arrivalPending;
  state.arrivalPending = false;
  state.lastWorkerStartTick = now;
  state.workerRunning.store(true, std::memory_order_relaxed);
  if (!ctx.services.threads->Start(&ReaderWorker, &ctx)) {
    state.workerRunning.store(false, std::memory_order_relaxed);
  }
}

std::string RetryPeriodText() {
  static_assert(kWorkerRetryMs % 1000 == 0, "the texts say whole seconds");
  return std::to_string(kWorkerRetryMs / 1000) + " s";
}
