#pragma once

// Placeholder until the real adapter lands.
#include "platform/CompanionWindows.h"

class X11CompanionWindows : public CompanionWindows {
 public:
  WindowRef FindTopLevelWindow(const char*) override { return 0; }
  void Post(WindowRef, std::uint32_t, std::uintptr_t, std::intptr_t) override {}
};
