#pragma once

#include <atomic>
#include <cstdint>

#include "app/DeviceLogState.h"
#include "app/SharedBlockState.h"
#include "app/SwitchBits.h"
#include "app/Variant.h"
#include "platform/DevicePort.h"

// The one process-wide record of mutable state. Every field starts at zero, false or null.
//
// Threads: the user-interface thread (start-up, the loop and everything it dispatches) and the
// one reader thread (device/ReaderService.h). The fields that cross threads are atomics:
// switchBits, connected and deviceProblem, written by the reader and read by the UI thread at
// its next refresh; relaxed is enough, each is a whole value on its own.
// variant and displayName are written once before the reader starts. The shared block has
// its own lock (SharedBlockState). The rest is touched by one thread only, as marked.
struct RuntimeState {
  // Written once by start-up before any other thread runs.
  ProductVariant variant = ProductVariant::Dravmino;
  const char16_t* displayName = nullptr;
  // How the device log is written (DeviceLogState.h); the Linux entry sets it, the verbose
  // switch included.
  DeviceLogSettings deviceLogSettings;

  // Reader thread only.
  DeviceLogMemory deviceLogMemory;

  // Reader to UI thread.
  std::atomic<std::uint8_t> switchBits{0};
  std::atomic<bool> connected{false};
  // Why the last attempt did not connect (kNone after one that did); written by the reader as
  // each attempt ends, read by the UI thread for the desktop's notices.
  std::atomic<DeviceProblem> deviceProblem{DeviceProblem::kNone};

  // Prepared by the reader, torn down on the UI thread.
  SharedBlockState sharedBlock;

  // UI thread only: what the display shows and the guard of the tray commands.
  std::uint8_t shownSwitchBits = 0;
  bool shownConnected = false;
  bool dialogShown = false;
  // The refresh timer while it runs, 0 when none: the teardown stops only a running one.
  std::uintptr_t activeTimerId = 0;
};
