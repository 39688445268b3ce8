#pragma once

#include "platform/CompanionWindows.h"

// Kept free of the Xlib header, whose macros (None, Status, Bool...) would leak into every
// includer.
struct _XDisplay;

// The companion's window on X11, through a display connection of its own.
//
// The connection is opened on first use from the calling (reader worker) thread and kept for
// later calls; only one worker runs at a time, so it is never used by two threads at once.
// When the server drops it, the next call opens a new one. Without DISPLAY, or when no
// server answers, no window is found and nothing is posted.
//
// Lookup: the top-level client window whose WM_CLASS class part equals the class name
// exactly: first among the window manager's _NET_CLIENT_LIST, then through the children of
// the root (and, for reparenting window managers, their children that carry WM_STATE), the
// topmost first. X errors on this connection (a window that vanishes during the walk or
// before a post) are swallowed: by a hook of the connection itself for requests with a
// reply, and by a process-wide handler, chained once in front of the one installed before,
// that drops only this connection's errors.
//
// Post: a 32-bit ClientMessage of type kCompanionMessageAtom sent to the window with no event
// mask (so it goes to the window's owner), flushed at once; no reply is awaited.
class X11CompanionWindows : public CompanionWindows {
 public:
  X11CompanionWindows() = default;
  ~X11CompanionWindows() override;
  X11CompanionWindows(const X11CompanionWindows&) = delete;
  X11CompanionWindows& operator=(const X11CompanionWindows&) = delete;

  WindowRef FindTopLevelWindow(const char* className) override;
  void Post(WindowRef window, std::uint32_t message, std::uintptr_t wParam,
            std::intptr_t lParam) override;

 private:
  using XWindow = unsigned long;  // Xlib's Window
  using XAtom = unsigned long;    // Xlib's Atom

  bool Connect();
  bool HasClass(XWindow window, const char* className);
  bool HasWmState(XWindow window);
  XWindow SearchClientList(const char* className);
  XWindow SearchTree(const char* className);

  _XDisplay* display_ = nullptr;
  // Set from the connection's I/O error exit handler; the connection is then dead.
  bool lost_ = false;
  XAtom messageAtom_ = 0;
  XAtom wmClassAtom_ = 0;
  XAtom wmStateAtom_ = 0;
  XAtom clientListAtom_ = 0;
};
