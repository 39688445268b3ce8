/*
 * Hands both calls straight to the window manager and keeps no state: a find asks anew each time,
 * and a post returns without waiting for the receiver.
 */
#include "platform/win32/Win32CompanionWindows.h"

#include <windows.h>

CompanionWindows::WindowRef Win32CompanionWindows::FindTopLevelWindow(const char* className) {
  return reinterpret_cast<WindowRef>(FindWindowA(className, nullptr));
}

void Win32CompanionWindows::Post(WindowRef window, std::uint32_t message, std::uintptr_t wParam,
                                 std::intptr_t lParam) {
  PostMessageW(reinterpret_cast<HWND>(window), message, static_cast<WPARAM>(wParam),
               static_cast<LPARAM>(lParam));
}
