#pragma once

#include "app/RuntimeState.h"
#include "platform/Services.h"

// The process-wide state together with the operating-system layer that works on it. One
// lives for the whole process; the reader worker gets a pointer to it as its parameter.
struct AppContext {
  RuntimeState& state;
  const Services& services;
};
