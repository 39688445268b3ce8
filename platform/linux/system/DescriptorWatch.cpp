#include "platform/linux/system/DescriptorWatch.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

DescriptorWatch::DescriptorWatch(bool shareOneDescriptor) {
  if (!shareOneDescriptor) return;
  m_epollFd = epoll_create1(EPOLL_CLOEXEC);
  if (m_epollFd < 0) return;
  m_notifier = new QSocketNotifier(m_epollFd, QSocketNotifier::Read);
  QObject::connect(m_notifier, &QSocketNotifier::activated, [this] { OnReadable(); });
}

DescriptorWatch::~DescriptorWatch() {
  delete m_notifier;
  if (m_epollFd >= 0) close(m_epollFd);
}

bool DescriptorWatch::Watch(int fd, std::function<void()> onReadable) {
  if (fd < 0 || !onReadable) return false;
  Unwatch(fd);  // watched again: the new callback replaces the old one
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  if (m_epollFd < 0 || epoll_ctl(m_epollFd, EPOLL_CTL_ADD, fd, &event) != 0) {
    // Without epoll, or refused by it (out of watches, or a kind of file it does not poll):
    // a notifier of its own, so that no descriptor goes unwatched.
    auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [this, fd] {
      const auto found = m_callbacks.find(fd);
      if (found == m_callbacks.end()) return;
      const std::function<void()> callback = found->second;
      callback();
    });
    m_ownNotifiers[fd] = std::move(notifier);
  }
  m_callbacks[fd] = std::move(onReadable);
  return true;
}

void DescriptorWatch::Unwatch(int fd) {
  if (m_callbacks.erase(fd) == 0) return;
  if (const auto own = m_ownNotifiers.find(fd); own != m_ownNotifiers.end()) {
    // Possibly from inside its own activation: disabled now, deleted once the loop is back.
    own->second->setEnabled(false);
    own->second.release()->deleteLater();
    m_ownNotifiers.erase(own);
  } else {
    epoll_ctl(m_epollFd, EPOLL_CTL_DEL, fd, nullptr);
  }
}

void DescriptorWatch::OnReadable() {
  std::array<epoll_event, 8> events;
  int count = 0;
  do {
    count = epoll_wait(m_epollFd, events.data(), static_cast<int>(events.size()), 0);
  } while (count < 0 && errno == EINTR);
  for (int i = 0; i < count; ++i) {
    // Looked up afresh for each event: an earlier callback may have unwatched this descriptor.
    const auto found = m_callbacks.find(events[i].data.fd);
    if (found == m_callbacks.end()) continue;
    const std::function<void()> callback = found->second;  // may unwatch itself while it runs
    callback();
  }
}
