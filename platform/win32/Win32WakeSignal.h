#pragma once

#include <windows.h>

#include "platform/WakeSignal.h"

// WakeSignal on an auto-reset event: Signal sets it, Wait waits for it with the time limit
// (the wait takes the signal). When no event can be made, Wait sleeps at most 10 ms at a time,
// so that a signal is still taken soon, only later.
class Win32WakeSignal final : public WakeSignal {
 public:
  Win32WakeSignal();
  ~Win32WakeSignal() override;
  Win32WakeSignal(const Win32WakeSignal&) = delete;
  Win32WakeSignal& operator=(const Win32WakeSignal&) = delete;

  void Signal() override;
  void Wait(std::optional<std::uint32_t> ms) override;

 private:
  HANDLE m_event = nullptr;
};
