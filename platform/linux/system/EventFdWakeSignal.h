#pragma once

#include "platform/WakeSignal.h"

// WakeSignal on an eventfd: Signal adds to its counter (a non-blocking write), Wait polls it
// with the time limit and reads it back to zero. When no eventfd can be had (the process is
// out of descriptors), Wait sleeps at most 10 ms at a time, so that a signal is still taken
// soon, only later.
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
};
