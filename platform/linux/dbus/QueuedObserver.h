#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/StateObserver.h"
#include "publish/NewsHandOver.h"

class SwitchBoxBus;

// Forwards the worker's news to the bus object's thread without allocating: through a ring,
// with an eventfd that wakes the user-interface thread. Taking the lock never waits for the
// bus: the user-interface thread holds it only to attach or detach. The worker calls the
// StateObserver functions; the user-interface thread calls Attach and Drain.
class QueuedObserver : public StateObserver {
 public:
  struct News {
    bool connection = false;  // a ConnectionChanged, else a SwitchesPublished
    bool connected = false;
    std::uint8_t previous = 0;
    std::uint8_t bits = 0;
  };

  // Where the news go from now on, and the eventfd to wake that thread with; null and -1:
  // nowhere (news are dropped).
  void Attach(SwitchBoxBus* target, int wakeFd);
  void ConnectionChanged(bool connected) override;
  void SwitchesPublished(std::uint8_t previous, std::uint8_t bits) override;

  // User-interface thread: applies what the ring holds.
  void Drain(SwitchBoxBus& target);

 private:
  static void Apply(SwitchBoxBus& target, const News& news);
  void Post(const News& news);

  static constexpr std::size_t kRingEntries = 256;
  std::mutex m_mutex;
  SwitchBoxBus* m_target = nullptr;
  int m_wakeFd = -1;
  NewsHandOver<News, kRingEntries> m_news;
};

// The process's one forwarder. Never destroyed, so that a worker still reading while the program
// ends never reaches a destroyed object (see SwitchBoxBus::Observer).
QueuedObserver& BusForwarder();
