#pragma once

// Starts detached background threads.
// Called on the user-interface thread by the connection supervisor; returns at once.
class ThreadStarter {
 public:
  using Entry = void (*)(void* param);
  virtual ~ThreadStarter() = default;
  // Runs entry(param) on a new thread of normal priority with the default stack size. The
  // thread is never joined; its resources go back to the system when entry returns.
  // Returns true when a thread was created, false when none could be.
  virtual bool Start(Entry entry, void* param) = 0;
};
