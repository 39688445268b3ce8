/*
 * Lets one thread sleep until another signals it or a time limit passes. The first Wait records
 * its thread's id, which Signal needs to move that thread. A signal sent before the wait stays in
 * the counter, so the next Wait returns at once.
 */
#include "platform/linux/system/EventFdWakeSignal.h"

#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

namespace {
constexpr int kFallbackPollMs = 10;
}  // namespace

EventFdWakeSignal::EventFdWakeSignal() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

EventFdWakeSignal::~EventFdWakeSignal() {
  if (m_fd >= 0) close(m_fd);
}

void EventFdWakeSignal::Signal() {
  if (m_fd < 0) return;
  // Still 0 before the first Wait; sched_setaffinity takes 0 as the calling thread, so without the
  // test below the signaller would pin itself.
  const int waiter = m_waiter.load(std::memory_order_acquire);
  const int cpu = sched_getcpu();
  if (waiter > 0 && cpu >= 0 && cpu != m_waiterCpu.load(std::memory_order_relaxed)) {
    m_waiterCpu.store(cpu, std::memory_order_relaxed);
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(waiter, sizeof set, &set);
  }
  const std::uint64_t one = 1;
  // EAGAIN only with the counter near its limit: the waiter has a signal to take anyway.
  while (write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void EventFdWakeSignal::Wait(std::optional<std::uint32_t> ms) {
  if (m_waiter.load(std::memory_order_relaxed) == 0) {
    m_waiter.store(gettid(), std::memory_order_release);
  }
  // -1 waits without limit. Unclamped, a limit of 4294967295 would turn into that -1.
  int timeout = ms ? static_cast<int>(std::min<std::uint32_t>(*ms, INT_MAX)) : -1;
  if (m_fd < 0) {
    poll(nullptr, 0, timeout < 0 ? kFallbackPollMs : std::min(timeout, kFallbackPollMs));
    return;
  }
  pollfd fd{m_fd, POLLIN, 0};
  // An interrupted wait returns early; the caller looks at its deadlines again.
  if (poll(&fd, 1, timeout) <= 0) return;
  std::uint64_t count = 0;
  while (read(m_fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
}
