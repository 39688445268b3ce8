#pragma once

#include <atomic>

#include "platform/WakeSignal.h"

// WakeSignal on an eventfd: Signal adds to its counter (a non-blocking write), Wait polls it
// with the time limit and reads it back to zero. When no eventfd can be had (the process is
// out of descriptors), Wait sleeps at most 10 ms at a time, so that a signal is still taken
// soon, only later.
//
// Signal also moves the waiting thread to the signalling thread's processor when it is not
// there already (sched_setaffinity, one call only when the processor changed): the waiter then
// wakes on a processor that is running, instead of through an interrupt to another one that may
// be idle, which costs more than the key it sends (docs/performance.md). A processor that
// cannot be had (a cpuset) leaves the waiter where it is.
class EventFdWakeSignal final : public WakeSignal {
 public:
  EventFdWakeSignal();
  ~EventFdWakeSignal() override;
  EventFdWakeSignal(const EventFdWakeSignal&) = delete;
  EventFdWakeSignal& operator=(const EventFdWakeSignal&) = delete;

  void Signal() override;
  void Wait(std::optional<std::uint32_t> ms) override;

 private:
  int m_fd = -1;
  std::atomic<int> m_waiter{0};      // the waiting thread's id, once it has waited
  std::atomic<int> m_waiterCpu{-1};  // the processor it was last moved to
};
