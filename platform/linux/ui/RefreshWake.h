#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/StateObserver.h"

// The reader worker's news as wake-ups of the user-interface thread's refresh: a StateObserver
// that passes every call on to the next observer (the D-Bus interface's, when it is on) and
// makes its descriptor readable when the refresh has something to do:
// - the connection opened or ended;
// - an attempt ended with another connection flag or problem than the attempt before it, or
//   the refresh asked to hear of its end (WantAttemptEnd).
// An attempt that ends as the one before it did wakes nobody: the refresh already knows when
// the next one is due. Nor does a report: the switch byte shows only in the status window's
// lamps, which its 100 ms tick brings up while it is shown and its showing brings up at once,
// so a report costs the user-interface thread nothing.
//
// One for the process, never destroyed: a worker may still be reading while the program ends.
// The observer calls come from the reader worker (attempts one after the other); the others are
// the user-interface thread's.
class RefreshWake final : public StateObserver {
 public:
  static RefreshWake& Instance();

  // Before the first worker starts; null: no next observer.
  void SetNext(StateObserver* next);
  // Readable while news wait; -1 when no eventfd could be made (then the worker wakes nobody,
  // and the refresh runs on its timers alone).
  int Descriptor() const { return m_fd; }
  // Takes the waiting news: the descriptor is not readable again until the next.
  void Take();
  // The end of the running attempt is to be told, whatever it leaves. After this call the
  // caller looks at workerRunning again (a sequentially consistent load): an
  // attempt that had already ended told nothing.
  void WantAttemptEnd();

  void ConnectionChanged(bool connected) override;
  void SwitchesPublished(std::uint8_t previous, std::uint8_t bits) override;
  void AttemptEnded(bool connected, DeviceProblem problem) override;

 private:
  RefreshWake();
  void Wake();

  int m_fd = -1;
  std::atomic<StateObserver*> m_next{nullptr};
  std::atomic<bool> m_wantEnd{false};
  std::mutex m_mutex;  // what the last attempt left
  bool m_seen = false;
  bool m_connected = false;
  DeviceProblem m_problem = DeviceProblem::kNone;
};
