#include "platform/linux/system/NewsWaker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/linux/system/DescriptorWatch.h"

NewsWaker::NewsWaker(NewsRelay& relay, DescriptorWatch& watch) : m_relay(relay), m_watch(watch) {
  m_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_fd < 0) return;
  m_watched = m_watch.Watch(m_fd, [this] {
    eventfd_t count = 0;
    eventfd_read(m_fd, &count);
    m_relay.Drain();
  });
  if (m_watched) m_relay.Attach(this);
}

NewsWaker::~NewsWaker() {
  // Detached first: the worker may still be posting, and must never reach a closed fd.
  if (m_watched) m_relay.Attach(nullptr);
  if (m_watched) m_watch.Unwatch(m_fd);
  if (m_fd >= 0) close(m_fd);
}

void NewsWaker::Wake() { eventfd_write(m_fd, 1); }
