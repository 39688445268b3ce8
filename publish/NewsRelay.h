#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/StateObserver.h"
#include "publish/NewsHandOver.h"

// One piece of the reader worker's news, as StateObserver tells it.
struct WorkerNews {
  bool connection = false;  // a ConnectionChanged, else a SwitchesPublished
  bool connected = false;
  std::uint8_t previous = 0;
  std::uint8_t bits = 0;
};

// Who hears the worker's news on the user-interface thread (the D-Bus service, the switches
// as keys), in the order the worker published them.
class WorkerNewsListener {
 public:
  virtual ~WorkerNewsListener() = default;
  virtual void ConnectionChanged(bool connected) = 0;
  virtual void SwitchesPublished(std::uint8_t previous, std::uint8_t bits) = 0;
};

// Carries the worker's news to the user-interface thread and hands each to every listener
// there. The worker calls the StateObserver functions (Services::observer): they never wait
// for the user-interface thread and allocate nothing while the ring has room. A switch byte
// equal to the one before is no news, except the first after a connection change: the
// listeners took every switch as off when the box went, and a switch still on when it comes
// back is news to them.
//
// The platform wakes the user-interface thread (Waker): an eventfd on Linux, a posted window
// message on Windows. The lock is held by the user-interface thread only to attach or detach,
// so the worker never waits for a listener.
class NewsRelay : public StateObserver {
 public:
  class Waker {
   public:
    virtual ~Waker() = default;
    // Worker thread: the ring has news; have the user-interface thread call Drain soon.
    virtual void Wake() = 0;
    // Worker thread: the ring is full; have the user-interface thread call DeliverSlow with
    // this entry, in order with other such entries (an event queue that may allocate).
    virtual void SendSlow(const WorkerNews& news) = 0;
  };

  // User-interface thread. Listeners are added before the waker is attached and stay until
  // it is detached (null), after which the worker's news are dropped.
  void AddListener(WorkerNewsListener& listener) { m_listeners.push_back(&listener); }
  void RemoveListener(WorkerNewsListener& listener);
  void Attach(Waker* waker);
  // Another observer that the worker tells as well, directly (set before the first worker
  // starts; null: none).
  void Chain(StateObserver* next) { m_next = next; }
  // User-interface thread: a listener the worker tells on its own thread, first and before the
  // user-interface thread hears the same news (the switches as keys, when their backend never
  // waits). It is told under the relay's lock: it must not wait, nor call the relay. Null: none;
  // once this returns, the one before is never called again.
  void SetWorkerListener(WorkerNewsListener* listener);

  // User-interface thread: hands on what the ring holds, oldest first.
  void Drain();
  // User-interface thread: an entry that came the slow way, after the ring's older entries.
  void DeliverSlow(const WorkerNews& news);

  // StateObserver, on the worker thread.
  void ConnectionChanged(bool connected) override;
  void SwitchesPublished(std::uint8_t previous, std::uint8_t bits) override;
  void AttemptEnded(bool connected, DeviceProblem problem) override;

 private:
  void Post(const WorkerNews& news);
  static void Tell(WorkerNewsListener& listener, const WorkerNews& news);
  void Apply(const WorkerNews& news);

  static constexpr std::size_t kRingEntries = 256;
  std::mutex m_mutex;
  Waker* m_waker = nullptr;
  WorkerNewsListener* m_workerListener = nullptr;
  StateObserver* m_next = nullptr;
  NewsHandOver<WorkerNews, kRingEntries> m_news;
  // The worker's threads only (one at a time): no switch byte since the last connection change.
  bool m_connectionChanged = false;
  std::vector<WorkerNewsListener*> m_listeners;  // user-interface thread only
};

// The process's one relay, never destroyed: a worker still reading while the program ends
// never reaches a destroyed object.
NewsRelay& WorkerNewsRelay();
