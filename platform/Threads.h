#pragma once

#include <cstdint>
#include <memory>

// Joinable threads and a wake-up signal with a time-out: what the reader service stands on.
// Start and MakeSignal are called on the user-interface thread; the rest as each says.
class Threads {
 public:
  using Entry = void (*)(void* param);

  // A started thread. Join is called once, by the thread that started it or the one that
  // stops it, never by the thread itself; it waits until the entry has returned. The object
  // is destroyed only after Join.
  class Thread {
   public:
    virtual ~Thread() = default;
    virtual void Join() = 0;
  };

  // An auto-reset wake-up: Raise on any thread; Wait on one thread at a time returns true as
  // soon as it is raised (taking the raise), or false once `ms` milliseconds have passed
  // without one. A raise that comes before the Wait is kept for it; several count as one.
  class Signal {
   public:
    virtual ~Signal() = default;
    virtual void Raise() = 0;
    virtual bool Wait(std::uint32_t ms) = 0;
  };

  virtual ~Threads() = default;
  // Runs entry(param) on a new thread of normal priority with the default stack size; null
  // when no thread could be had.
  virtual std::unique_ptr<Thread> Start(Entry entry, void* param) = 0;
  virtual std::unique_ptr<Signal> MakeSignal() = 0;
};
