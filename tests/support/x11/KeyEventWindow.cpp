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
  XSelectInput(
      m_display, m_window,
      KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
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

std::vector<KeyEventWindow::Seen> KeyEventWindow::Next(std::size_t count,
                                                       std::chrono::milliseconds quiet) {
  std::vector<Seen> seen;
  if (m_display == nullptr) return seen;
  auto deadline = std::chrono::steady_clock::now() + quiet;
  while (seen.size() < count && std::chrono::steady_clock::now() < deadline) {
    if (XPending(m_display) == 0) {
      pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
      poll(&fd, 1, 100);
      continue;
    }
    XEvent event;
    XNextEvent(m_display, &event);
    if (event.type == KeyPress || event.type == KeyRelease) {
      seen.push_back({event.type == KeyPress, XLookupKeysym(&event.xkey, 0)});
    } else if (event.type == ButtonPress || event.type == ButtonRelease) {
      seen.push_back({event.type == ButtonPress, event.xbutton.button});
    } else {
      continue;
    }
    deadline = std::chrono::steady_clock::now() + quiet;
  }
  return seen;
}

std::ostream& operator<<(std::ostream& out, const KeyEventWindow::Seen& seen) {
  return out << (seen.press ? "press " : "release ") << seen.what;
}
