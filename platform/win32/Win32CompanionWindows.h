#pragma once

#include "platform/CompanionWindows.h"

// The companion's window through the window manager: FindWindowA(className, nullptr) and
// PostMessageW. A WindowRef is the window's HWND.
class Win32CompanionWindows : public CompanionWindows {
 public:
  WindowRef FindTopLevelWindow(const char* className) override;
  void Post(WindowRef window, std::uint32_t message, std::uintptr_t wParam,
            std::intptr_t lParam) override;
};
