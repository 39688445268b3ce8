#pragma once

#include <cstdint>
#include <string>

struct AppContext;
struct RuntimeState;

// A new worker starts only when the tick count has moved on by more than this since the last
// start (or has not moved forward at all).
inline constexpr std::uint32_t kWorkerRetryMs = 3000;
// That period as the texts for a person say it ("3 s"): every text that names how often the
// box is tried again takes it from here.
std::string RetryPeriodText();

// Entry of the reader thread; `param` is the process's AppContext. One connection attempt:
// say in the log when an arrival started it, prepare the block, open the device, read until a
// read fails, release the device. Its last write is the clearing of workerRunning
// (sequentially consistent, which includes release order); after it, it only tells the
// observer that the attempt ended.
void ReaderWorker(void* param);

// What runs a supervisor step.
enum class SupervisorTrigger {
  kTick,     // the refresh timer: a start waits for the retry spacing
  kArrival,  // the system reported a device that may be the product's box: a start is due now
};

// UI thread, at the end of every refresh tick: starts a reader thread when none runs and the
// tick count has moved on by more than kWorkerRetryMs since the last start (or gone back or
// stayed equal, as when it wraps). On an arrival the spacing does not apply; the interlock
// does: while a worker runs nothing starts, and the arrival is kept for the first step after
// that worker has ended (its lookup may have run before the device came). Either way a start
// takes the tick count as the last start and uses up a kept arrival; a start by an arrival or a
// kept one is marked (RuntimeState::workerStartedByArrival) for its worker's log. Never waits.
void ConnectionSupervisor(AppContext& ctx, SupervisorTrigger trigger = SupervisorTrigger::kTick);

// How many milliseconds from `now` until a tick's supervisor step would start a worker, were
// none running and the tick count moving forward: 0 when it would start one now (the retry
// spacing has passed, the tick count has gone back, or an arrival is kept); the whole spacing
// at the tick of the last start. For a refresh that sleeps until it has work.
std::uint32_t MsUntilRetryDue(const RuntimeState& state, std::uint32_t now);
