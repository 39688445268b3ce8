/*
 * Wakes a waiting thread through one auto-reset event, which keeps a signal raised before the wait
 * until a wait takes it.
 */
#include "platform/win32/Win32WakeSignal.h"

#include <algorithm>

namespace {
constexpr DWORD kFallbackSleepMs = 10;
}  // namespace

Win32WakeSignal::Win32WakeSignal() : m_event(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

Win32WakeSignal::~Win32WakeSignal() {
  if (m_event != nullptr) ::CloseHandle(m_event);
}

void Win32WakeSignal::Signal() {
  if (m_event != nullptr) ::SetEvent(m_event);
}

void Win32WakeSignal::Wait(std::optional<std::uint32_t> ms) {
  // INFINITE is 0xFFFFFFFF: a longer limit than that is none.
  const DWORD limit =
      ms ? static_cast<DWORD>(std::min<std::uint32_t>(*ms, INFINITE - 1)) : INFINITE;
  // Signal leaves no trace without an event: here INFINITE sleeps 10 ms and a limit of 3 sleeps 3.
  if (m_event == nullptr) {
    ::Sleep(std::min(limit, kFallbackSleepMs));
    return;
  }
  ::WaitForSingleObject(m_event, limit);
}
