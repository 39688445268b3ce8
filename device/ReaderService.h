#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Threads.h"

struct AppContext;

// An attempt follows the previous one once the tick count has moved on by more than this since
// the previous one began (or has gone back), unless a device's arrival calls for one sooner.
inline constexpr std::uint32_t kWorkerRetryMs = 3000;
// That period as the texts for a person say it ("3 s"): every text that names how often the
// box is tried again takes it from here.
std::string RetryPeriodText();

// The one reader thread of a run and its life. The thread makes one connection attempt after
// another: the log's line when an arrival started it, the block prepared (PrepareSharedBlock,
// once per attempt), the box opened through Services::device; once open, the block's connected
// byte, RuntimeState and the observer are told, reports are read and published until a read
// fails or is cancelled, the connected byte goes back to 0 and the port is closed; the device
// log says how the attempt ended and the observer hears of its end. Between attempts the
// thread waits for the first of three things: a stop, a device's arrival, and the retry
// (kWorkerRetryMs after the previous attempt began). The first attempt begins at Start.
//
// An arrival during an attempt (which may have looked before the device came) is kept: the
// next attempt begins as soon as that one has ended. Stop sets the stop, wakes the wait and
// cancels the read (again every few milliseconds until the thread has ended: a cancel can come
// just before the system's read has begun), then joins. An attempt that a stop ends writes no
// log line and tells no attempt end; an open in progress is let finish and closed at once.
//
// All of its calls on the user-interface thread (Stop also on the thread that ends the
// program), never on the reader thread. Stop returns once the reader
// thread has ended, and nothing of the service runs after it.
class ReaderService {
 public:
  explicit ReaderService(AppContext& ctx);
  ~ReaderService();
  ReaderService(const ReaderService&) = delete;
  ReaderService& operator=(const ReaderService&) = delete;

  // Starts the thread, once. False when no thread could be had (nothing is ever read then).
  bool Start();
  // A device that may be the product's box has arrived.
  void Arrival();
  // Stops and joins the thread; does nothing once stopped, or before Start. No attempt begins
  // afterwards, also not through Start.
  void Stop();

 private:
  static void Entry(void* self);
  void Run();
  // One connection attempt; whether a stop ended it.
  bool Attempt(bool byArrival);
  // Waits for the next attempt to be due; false when a stop came instead. Takes a kept arrival
  // into `byArrival`.
  bool WaitForNext(std::uint32_t begun, bool& byArrival);

  AppContext& m_ctx;
  std::unique_ptr<Threads::Signal> m_wake;   // a stop or an arrival
  std::unique_ptr<Threads::Signal> m_ended;  // the thread's last act
  std::unique_ptr<Threads::Thread> m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_arrival{false};
};
