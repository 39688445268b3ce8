#pragma once

#include <cstdint>
#include <optional>

// Wakes one thread that sleeps between its own deadlines: the key thread, woken by the
// reader's thread with news and by the user-interface thread with settings or a stop.
//
// Signal may be called on any thread; it never blocks and takes no lock (Linux: one write to
// an eventfd; Windows: SetEvent). Wait is called by the one thread that owns the signal.
class WakeSignal {
 public:
  virtual ~WakeSignal() = default;
  // Any thread: the next Wait returns at once, or the current one returns now. Signals that
  // come before that return count as one.
  virtual void Signal() = 0;
  // The owning thread: returns once signalled (taking the signal), or after `ms` milliseconds
  // with no signal; nothing: no time limit.
  virtual void Wait(std::optional<std::uint32_t> ms) = 0;
};
