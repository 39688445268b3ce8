#pragma once

// Starts detached background threads.
// Called on the user-interface thread by the connection supervisor; returns at once.
class ThreadStarter {
 public:
  using Entry = void (*)(void* param);
  virtual ~ThreadStarter() = default;
  // Runs entry(param) on a thread of its own, of normal priority with the default stack size,
  // and returns without waiting for it. The thread is never joined; its resources go back to
  // the system when entry returns (the Linux adapter keeps one finished thread waiting and
  // runs the next entry on it). Returns true when the entry was started, false when no
  // thread could be had.
  virtual bool Start(Entry entry, void* param) = 0;
};
