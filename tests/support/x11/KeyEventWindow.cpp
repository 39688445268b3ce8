#include "tests/support/x11/KeyEventWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <cstdlib>

KeyEventWindow::KeyEventWindow() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return;
  m_display = XOpenDisplay(nullptr);
  if (m_display == nullptr) return;
  const int screen = DefaultScreen(m_display);
  m_window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 0, 0, 200, 200, 0, 0, 0);
  XSelectInput(m_display, m_window,
               KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                   PointerMotionMask | StructureNotifyMask);
  XMapRaised(m_display, m_window);
  for (XEvent event;;) {
    XNextEvent(m_display, &event);
    if (event.type == MapNotify) break;
  }
  XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
  XWarpPointer(m_display, None, m_window, 0, 0, 0, 0, 100, 100);
  XSync(m_display, False);
}

KeyEventWindow::~KeyEventWindow() {
  if (m_display == nullptr) return;
  XDestroyWindow(m_display, m_window);
  XCloseDisplay(m_display);
}

bool KeyEventWindow::TakeUntil(const std::function<bool(const _XEvent&)>& wanted,
                               std::chrono::milliseconds timeout) {
  if (m_display == nullptr) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (XPending(m_display) == 0) {
      pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
      poll(&fd, 1, 100);
      continue;
    }
    XEvent event;
    XNextEvent(m_display, &event);
    if (wanted(event)) return true;
  }
  return false;
}

std::vector<KeyEventWindow::Seen> KeyEventWindow::Next(std::size_t count,
                                                       std::chrono::milliseconds quiet) {
  std::vector<Seen> seen;
  // Each event that comes gives the next one `quiet` again.
  while (seen.size() < count &&
         TakeUntil(
             [&](const XEvent& event) {
               if (event.type == KeyPress || event.type == KeyRelease) {
                 XKeyEvent key = event.xkey;
                 seen.push_back({event.type == KeyPress, XLookupKeysym(&key, 0)});
                 return true;
               }
               if (event.type == ButtonPress || event.type == ButtonRelease) {
                 seen.push_back({event.type == ButtonPress, event.xbutton.button});
                 return true;
               }
               return false;
             },
             quiet)) {
  }
  return seen;
}

std::ostream& operator<<(std::ostream& out, const KeyEventWindow::Seen& seen) {
  return out << (seen.press ? "press " : "release ") << seen.what;
}
