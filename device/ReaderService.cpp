#include "device/ReaderService.h"

#include "app/AppContext.h"
#include "device/DeviceLog.h"
#include "device/ReportReader.h"
#include "platform/Clock.h"
#include "platform/DevicePort.h"
#include "platform/Services.h"
#include "platform/StateObserver.h"
#include "publish/SharedBlock.h"

namespace {

// How often Stop cancels the read again while the thread has not ended.
constexpr std::uint32_t kCancelAgainMs = 5;

}  // namespace

std::string RetryPeriodText() {
  static_assert(kWorkerRetryMs % 1000 == 0, "the texts say whole seconds");
  return std::to_string(kWorkerRetryMs / 1000) + " s";
}

ReaderService::ReaderService(AppContext& ctx) : m_ctx(ctx) {}

ReaderService::~ReaderService() { Stop(); }

bool ReaderService::Start() {
  if (m_thread || m_stop.load()) return false;
  Threads& threads = *m_ctx.services.threads;
  m_wake = threads.MakeSignal();
  m_ended = threads.MakeSignal();
  m_thread = threads.Start(&ReaderService::Entry, this);
  return m_thread != nullptr;
}

void ReaderService::Arrival() {
  m_arrival.store(true);
  // Raised only once Start has made it; before that the first attempt comes anyway.
  if (m_thread) m_wake->Raise();
}

void ReaderService::Stop() {
  m_stop.store(true);
  if (!m_thread) return;
  m_wake->Raise();
  do {
    m_ctx.services.device->Cancel();
  } while (!m_ended->Wait(kCancelAgainMs));
  m_thread->Join();
  m_thread.reset();
}

void ReaderService::Entry(void* self) {
  auto& service = *static_cast<ReaderService*>(self);
  service.Run();
  // The last act: Stop may destroy what the thread used as soon as it sees this.
  service.m_ended->Raise();
}

void ReaderService::Run() {
  bool byArrival = m_arrival.exchange(false);
  while (!m_stop.load()) {
    const std::uint32_t begun = m_ctx.services.clock->TickCount();
    if (Attempt(byArrival)) return;
    if (!WaitForNext(begun, byArrival)) return;
  }
}

bool ReaderService::WaitForNext(std::uint32_t begun, bool& byArrival) {
  for (;;) {
    if (m_stop.load()) return false;
    if (m_arrival.exchange(false)) {
      byArrival = true;
      return true;
    }
    // Unsigned: across a wrap of the tick count this is the time that passed; a count that has
    // gone back is far past the period.
    const std::uint32_t passed = m_ctx.services.clock->TickCount() - begun;
    if (passed > kWorkerRetryMs) {
      byArrival = false;
      return true;
    }
    m_wake->Wait(kWorkerRetryMs + 1 - passed);
  }
}

bool ReaderService::Attempt(bool byArrival) {
  RuntimeState& state = m_ctx.state;
  DevicePort& port = *m_ctx.services.device;
  StateObserver* observer = m_ctx.services.observer;

  // This attempt's system texts go through the device log, which decides what reaches the
  // platform's output.
  DeviceLog log(*m_ctx.services.debug, state.deviceLogSettings, state.deviceLogMemory);
  Services services = m_ctx.services;
  services.debug = &log;
  AppContext attempt{state, services, m_ctx.reader};
  if (byArrival) log.TraceArrivalStart();

  // The block's own per-attempt step: mapped again when it is gone, made whole, initialised.
  PrepareSharedBlock(m_ctx);
  const DevicePort::OpenResult opened = port.Open(ProfileOf(state.variant).deviceInterfaceGuid);

  if (opened.opened) {
    if (m_stop.load()) {
      port.Close();
      return true;
    }
    WriteConnectedByte(state.sharedBlock, 1);
    state.deviceProblem.store(DeviceProblem::kNone, std::memory_order_relaxed);
    state.connected.store(true, std::memory_order_relaxed);
    if (observer != nullptr) observer->ConnectionChanged(true);
    log.Record(DeviceEvent::kConnected);
    DevicePort::ReadOutcome end;
    do {
      end = ReadSwitchReport(attempt, opened.reportLength);
    } while (end == DevicePort::ReadOutcome::kReport);
    WriteConnectedByte(state.sharedBlock, 0);
    if (observer != nullptr) observer->ConnectionChanged(false);
    port.Close();
    if (end == DevicePort::ReadOutcome::kCancelled) return true;
    log.Record(DeviceEvent::kDisconnected);
  } else {
    if (opened.systemText) log.Write(*opened.systemText);
    state.deviceProblem.store(opened.problem, std::memory_order_relaxed);
    state.connected.store(false, std::memory_order_relaxed);
    log.Record(DeviceEvent::kOpenFailed, opened.problem, opened.note);
  }
  if (observer != nullptr) {
    observer->AttemptEnded(state.connected.load(std::memory_order_relaxed),
                           state.deviceProblem.load(std::memory_order_relaxed));
  }
  return false;
}
