#pragma once

#include "app/RuntimeState.h"

class InstanceLock;
class ProcessInfo;

enum class StartupOutcome {
  kNoVariant,       // the executable's path names no product: end at once, silently
  kAlreadyRunning,  // another instance of this product runs: end at once, silently
  kRun,             // go on: create the status window and run the loop
};

// The start-up decisions, on the user-interface thread before any other thread exists:
// take the executable's path, select the product, store it and its display name, and claim
// the product's single-instance name (a failure to claim is ignored: the program runs).
StartupOutcome BeginStartup(RuntimeState& state, ProcessInfo& process, InstanceLock& lock);
