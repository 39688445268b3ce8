#pragma once

#include <atomic>
#include <cstdint>

#include "app/DeviceLink.h"
#include "app/DeviceLogState.h"
#include "app/SharedBlockState.h"
#include "app/SwitchBits.h"
#include "app/Variant.h"
#include "platform/DeviceAccess.h"

// The one process-wide record of mutable state. Every field starts at zero, false or null.
//
// Threads: the user-interface thread (start-up, the loop and everything it dispatches) and at
// most one reader worker. The fields that cross threads are atomics:
//  - switchBits, connected: written by the worker, read by the UI thread at its next tick;
//    relaxed is enough, each is a whole byte on its own.
//  - workerRunning: set by the supervisor (UI thread) only while clear; cleared by the worker
//    as its very last write, with release order, and tested by the supervisor with acquire
//    order, so a worker seen as ended has released the device link and made its block writes.
// variant and displayName are written once before any worker exists. The shared block has
// its own lock (SharedBlockState). The rest is touched by one thread only, as marked.
struct RuntimeState {
  // Written once by start-up before any other thread runs.
  ProductVariant variant = ProductVariant::Dravmino;
  const char16_t* displayName = nullptr;
  // How the device log is written (DeviceLogState.h); the Linux entry sets it, the verbose
  // switch included.
  DeviceLogSettings deviceLogSettings;

  // Reader worker only.
  DeviceLink deviceLink;
  DeviceLogMemory deviceLogMemory;

  // Worker to UI thread.
  std::atomic<std::uint8_t> switchBits{0};
  std::atomic<bool> connected{false};
  // Why the last attempt did not connect (kNone after one that did); written by the worker as
  // each attempt ends, read by the UI thread for the desktop's notices.
  std::atomic<DeviceProblem> deviceProblem{DeviceProblem::kNone};
  // The interlock between the supervisor and the worker.
  std::atomic<bool> workerRunning{false};

  // UI thread only.
  std::uint32_t lastWorkerStartTick = 0;
  // A device arrived while a worker ran; the next supervisor step starts one without waiting.
  bool arrivalPending = false;

  // UI thread to the worker it starts: written by the supervisor before the start (while no
  // worker runs), read by that worker. Whether an arrival started it, not the retry.
  bool workerStartedByArrival = false;

  // Prepared on the worker, torn down on the UI thread.
  SharedBlockState sharedBlock;

  // UI thread only: what the display shows and the guard of the tray commands.
  std::uint8_t shownSwitchBits = 0;
  bool shownConnected = false;
  bool dialogShown = false;
  // The refresh timer while it runs, 0 when none: the teardown stops only a running one.
  std::uintptr_t activeTimerId = 0;
};
