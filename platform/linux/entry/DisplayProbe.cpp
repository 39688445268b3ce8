#include "platform/linux/entry/DisplayProbe.h"

// Kept apart from the Qt code: the X11 headers define macros that clash with Qt's names.
#include <X11/Xlib.h>

#include <cstdlib>

bool DisplayAvailable() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland != nullptr && *wayland != '\0') return true;
  const char* x11 = std::getenv("DISPLAY");
  if (x11 == nullptr || *x11 == '\0') return false;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XCloseDisplay(display);
  return true;
}
