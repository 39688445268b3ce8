#include "platform/linux/ui/RefreshWake.h"

#include <sys/eventfd.h>

RefreshWake& RefreshWake::Instance() {
  static RefreshWake* wake = new RefreshWake;  // never destroyed: see the class
  return *wake;
}

RefreshWake::RefreshWake() : m_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void RefreshWake::SetNext(StateObserver* next) { m_next.store(next); }

void RefreshWake::Take() {
  eventfd_t count = 0;
  if (m_fd >= 0) eventfd_read(m_fd, &count);
}

void RefreshWake::WantAttemptEnd() { m_wantEnd.store(true, std::memory_order_seq_cst); }

void RefreshWake::Wake() {
  if (m_fd >= 0) eventfd_write(m_fd, 1);
}

void RefreshWake::ConnectionChanged(bool connected) {
  if (StateObserver* next = m_next.load()) next->ConnectionChanged(connected);
  Wake();
}

void RefreshWake::SwitchesPublished(std::uint8_t previous, std::uint8_t bits) {
  if (StateObserver* next = m_next.load()) next->SwitchesPublished(previous, bits);
}

void RefreshWake::AttemptEnded(bool connected, DeviceProblem problem) {
  if (StateObserver* next = m_next.load()) next->AttemptEnded(connected, problem);
  bool changed = false;
  {
    std::lock_guard lock(m_mutex);
    changed = !m_seen || connected != m_connected || problem != m_problem;
    m_seen = true;
    m_connected = connected;
    m_problem = problem;
  }
  // Against WantAttemptEnd: workerRunning was cleared before this call, and the refresh looks
  // at it after asking, each side sequentially consistent; one of them sees the other's write.
  if (m_wantEnd.exchange(false, std::memory_order_seq_cst) || changed) Wake();
}
