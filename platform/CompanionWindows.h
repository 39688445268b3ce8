#pragma once

#include <cstdint>

// Finds the companion application's window and posts messages to it.
// Called on the reader worker thread. Neither call waits for the other program.
class CompanionWindows {
 public:
  using WindowRef = std::uintptr_t;  // 0 = no window
  virtual ~CompanionWindows() = default;
  // The top-level window whose class is `className`, or 0 when there is none.
  // Windows: FindWindowA(className, nullptr). Linux: the X11 client window whose WM_CLASS
  // class is `className`; 0 without a display.
  virtual WindowRef FindTopLevelWindow(const char* className) = 0;
  // Posts message/wParam/lParam to the window without waiting; failures are not reported.
  // Windows: PostMessageW. Linux: a 32-bit ClientMessage of the type
  // kCompanionMessageAtom with l[0] = message, l[1] = wParam, l[2] = lParam, flushed at once.
  virtual void Post(WindowRef window, std::uint32_t message, std::uintptr_t wParam,
                    std::intptr_t lParam) = 0;
};

// The X11 atom that names the ClientMessage type of companion notifications on Linux.
inline constexpr const char* kCompanionMessageAtom = "LUMISTRIDER_SWITCH_MESSAGE";
