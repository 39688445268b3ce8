#pragma once

#include <QSocketNotifier>

#include <functional>
#include <map>
#include <memory>

// The user-interface thread's own descriptors (the udev monitor, the worker's news for the
// D-Bus service, the termination signals) behind one epoll descriptor, and so behind one socket
// notifier: every descriptor the event loop polls costs on every one of its wakeups (ten a
// second while the status window is shown), even while none of them ever becomes ready.
//
// User-interface thread only; create it after the Qt application object and before the objects
// that watch through it, so that it outlives them. Level-triggered like a socket notifier: a
// callback that leaves its descriptor readable is called again on the next pass of the loop. A
// callback may watch or unwatch descriptors, its own included.
class DescriptorWatch {
 public:
  // `shareOneDescriptor` false: a socket notifier per descriptor, as when no epoll descriptor
  // can be made (for the tests of that case).
  explicit DescriptorWatch(bool shareOneDescriptor = true);
  ~DescriptorWatch();
  DescriptorWatch(const DescriptorWatch&) = delete;
  DescriptorWatch& operator=(const DescriptorWatch&) = delete;

  // Calls `onReadable` on this thread whenever `fd` is readable; watching a descriptor again
  // replaces its callback. A descriptor that epoll does not take (no epoll descriptor could be
  // made, no watches left, or a kind of file epoll does not poll) gets a socket notifier of its
  // own instead. False only for a negative descriptor or an empty callback.
  bool Watch(int fd, std::function<void()> onReadable);
  // No call for `fd` from now on; a descriptor that is not watched is ignored. Call it before
  // the descriptor is closed.
  void Unwatch(int fd);

 private:
  void OnReadable();

  int m_epollFd = -1;
  QSocketNotifier* m_notifier = nullptr;
  std::map<int, std::function<void()>> m_callbacks;
  std::map<int, std::unique_ptr<QSocketNotifier>> m_ownNotifiers;  // only without epoll
};
