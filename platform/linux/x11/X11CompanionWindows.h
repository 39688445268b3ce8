#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/CompanionWindows.h"

struct xcb_connection_t;

// The companion's window on X11, through an xcb connection of its own.
//
// The connection is opened on first use from the calling (reader worker) thread and kept for
// later calls; only one worker runs at a time, so it is never used by two threads at once.
// When the server drops it, the next call opens a new one. Without DISPLAY, or when no
// server answers, no window is found and nothing is posted.
//
// The rule: the top-level client window whose WM_CLASS class part equals the class name
// exactly: first among the window manager's _NET_CLIENT_LIST (last entry first), then through
// the children of the root (and, for reparenting window managers, their children that carry
// WM_STATE), the topmost first. At most kMaxExaminedWindows entries of the list and as many
// windows of the tree are examined, so that no client can make a lookup unbounded.
//
// The answer is kept between calls and kept true by the server's own events: structure and
// property events of the root, and of every window a lookup examined, are selected before
// their properties are read. Each call first drains the events already received, without
// waiting; it looks again only when one of them could change the answer (a window created,
// destroyed or reparented, a WM_CLASS, WM_STATE or _NET_CLIENT_LIST change, a restack while
// two or more windows of the tree match) or a post failed. A call that finds nothing new
// makes no request and allocates nothing. A lookup asks for all class names of one level in
// one pipelined round (three rounds in all).
//
// Post: a 32-bit ClientMessage of type kCompanionMessageAtom sent to the window with no event
// mask (so it goes to the window's owner), flushed at once; no reply is awaited. Its error
// (the window vanished) comes back as an event and makes the next call look again.
class X11CompanionWindows : public CompanionWindows {
 public:
  static constexpr std::size_t kMaxExaminedWindows = 1024;

  X11CompanionWindows() = default;
  ~X11CompanionWindows() override;
  X11CompanionWindows(const X11CompanionWindows&) = delete;
  X11CompanionWindows& operator=(const X11CompanionWindows&) = delete;

  WindowRef FindTopLevelWindow(const char* className) override;
  void Post(WindowRef window, std::uint32_t message, std::uintptr_t wParam,
            std::intptr_t lParam) override;

 private:
  using XWindow = std::uint32_t;
  using XAtom = std::uint32_t;

  bool Connect();
  void Disconnect();
  // Handles every event received so far; true when one of them may change the answer.
  bool DrainEvents();
  XWindow Lookup(const char* className);

  xcb_connection_t* m_connection = nullptr;
  XWindow m_root = 0;
  XAtom m_messageAtom = 0;
  XAtom m_wmStateAtom = 0;
  XAtom m_clientListAtom = 0;

  // The kept answer and what it depends on.
  bool m_known = false;
  std::string m_knownClass;
  XWindow m_found = 0;
  // More than one window of the tree matched: its stacking order decides.
  bool m_stackingMatters = false;

  // Reused between lookups.
  std::vector<XWindow> m_listWindows;
  std::vector<XWindow> m_topWindows;
  std::vector<XWindow> m_frameChildren;
  // m_frameChildren[m_frameBegin[i]..m_frameEnd[i]) are the children of m_topWindows[i].
  std::vector<std::size_t> m_frameBegin;
  std::vector<std::size_t> m_frameEnd;
  std::vector<unsigned int> m_cookies;
  std::vector<unsigned int> m_treeCookies;
  std::vector<unsigned int> m_stateCookies;
  std::vector<std::uint8_t> m_listMatches;
  std::vector<std::uint8_t> m_topMatches;
  std::vector<std::uint8_t> m_childMatches;
};
