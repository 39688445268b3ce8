#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/StateObserver.h"
#include "publish/NewsQueue.h"

// Who hears the worker's news on the user-interface thread (the refresh of the lamps, the tray
// and the notices; the D-Bus service), in the order the worker published them, or on the
// worker's own thread (NewsRelay::SetWorkerListener: the switches as keys).
class WorkerNewsListener {
 public:
  virtual ~WorkerNewsListener() = default;
  virtual void ConnectionChanged(bool connected) = 0;
  // `switches.changed` is computed once per report (PublishSwitches); it may be empty (see
  // NewsRelay: what is news).
  virtual void SwitchesPublished(const PublishedSwitches& switches) = 0;
  // An attempt ended with another connection flag or problem than the one before it.
  // RuntimeState holds what it left.
  virtual void AttemptEnded() {}
};

// The one path of the reader worker's news to the user-interface thread: the worker calls the
// StateObserver functions (Services::observer); they never wait for the user-interface thread
// and allocate nothing. Each piece of news goes into one bounded queue (NewsQueue: a minute of
// reports at the box's fastest rate, 10 ms, and more; beyond that intermediate switch states
// are dropped, never the latest one nor a connection change), the platform's Waker wakes the
// user-interface thread when the queue was empty, and Drain hands each piece to every
// listener there, in order.
//
// What is news: every connection change; a switch byte other than the one before (bits 5..7
// included: the D-Bus Switches property shows them), and the first switch byte after a
// connection change even when it is the same as before (the
// listeners take every switch as off when the box goes, and a switch still on when it comes
// back is news to the keys); an attempt's end as AttemptEnded says (a flag, not a queue
// entry: the listeners read what it left from RuntimeState). Reports that change nothing
// cost nobody anything.
//
// The queue has no lock; the relay's lock is held by the user-interface thread only to attach,
// detach or set the worker listener, so the worker never waits for a listener nor for the
// user-interface thread, wherever it is stopped.
class NewsRelay : public StateObserver {
 public:
  // Entries the queue holds: more than a minute of reports at 10 ms.
  static constexpr std::size_t kQueueEntries = 8192;

  class Waker {
   public:
    virtual ~Waker() = default;
    // Worker thread: news wait; have the user-interface thread call Drain soon. Must not block.
    virtual void Wake() = 0;
  };

  // User-interface thread. A listener added while news are handed out hears from the next
  // piece on; one removed is not told again, even by the piece being handed out.
  void AddListener(WorkerNewsListener& listener);
  void RemoveListener(WorkerNewsListener& listener);
  // User-interface thread: where the wake-ups go from now on. Null stops the path: what is
  // queued is dropped, and so are the worker's news until a waker is attached again.
  void Attach(Waker* waker);
  // User-interface thread: a listener the worker tells on its own thread, first and before the
  // user-interface thread hears the same news (the switches as keys, which hand it to their own
  // thread). It is told under the relay's lock: it must not wait, nor call the relay. Null: none;
  // once this returns, the one before is never called again.
  void SetWorkerListener(WorkerNewsListener* listener);
  // User-interface thread: hands on what waits, oldest first, until nothing does. A Drain
  // called by a listener while it is told returns at once (the outer one goes on).
  void Drain();

  // StateObserver, on the worker thread.
  void ConnectionChanged(bool connected) override;
  void SwitchesPublished(const PublishedSwitches& switches) override;
  void AttemptEnded(bool connected, DeviceProblem problem) override;

  // Entries merged or dropped because the queue was full (for the tests).
  std::uint64_t Merged() const { return m_queue.Merged(); }

 private:
  void Post(const WorkerNews& news);
  static void Tell(WorkerNewsListener& listener, const WorkerNews& news);
  template <typename Call>
  void Dispatch(Call&& call);

  std::mutex m_mutex;  // m_waker, m_workerListener, m_last*
  Waker* m_waker = nullptr;
  WorkerNewsListener* m_workerListener = nullptr;
  NewsQueue<kQueueEntries> m_queue;
  std::atomic<bool> m_attemptEnded{false};  // an AttemptEnded waits for the listeners
  // What the last attempt left (worker thread, under m_mutex).
  bool m_endSeen = false;
  bool m_endConnected = false;
  DeviceProblem m_endProblem = DeviceProblem::kNone;
  // The worker's threads only (one at a time): no switch byte since the last connection change.
  bool m_connectionChanged = false;
  // User-interface thread only. Removed listeners are nulled while a piece is handed out.
  std::vector<WorkerNewsListener*> m_listeners;
  int m_dispatching = 0;
};

// Keeps a listener on a relay for as long as it lives. User-interface thread.
class NewsListening {
 public:
  NewsListening(NewsRelay& relay, WorkerNewsListener& listener)
      : m_relay(relay), m_listener(listener) {
    m_relay.AddListener(m_listener);
  }
  ~NewsListening() { m_relay.RemoveListener(m_listener); }
  NewsListening(const NewsListening&) = delete;
  NewsListening& operator=(const NewsListening&) = delete;

 private:
  NewsRelay& m_relay;
  WorkerNewsListener& m_listener;
};

// The process's one relay, made at its first use and destroyed after `main` has returned (or at
// exit()): by then the reader's thread has been stopped and joined, and the listeners have gone.
NewsRelay& WorkerNewsRelay();
