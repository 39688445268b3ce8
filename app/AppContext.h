#pragma once

#include "app/RuntimeState.h"
#include "platform/Services.h"

class ReaderService;

// The process-wide state together with the operating-system layer that works on it. One
// lives for the whole process. `reader` is the one reader thread's owner (device/
// ReaderService.h) while it runs: the entry sets it before the user-interface thread can tell
// it of an arrival or stop it, and the platform's teardown stops it through it.
struct AppContext {
  RuntimeState& state;
  const Services& services;
  ReaderService* reader = nullptr;
};
