#pragma once

// The desktop around the real program in the desktop tests: a private session bus, a headless
// Wayland compositor (sway) run as an unprivileged user, and an X window that covers others.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Process.h"

// A system program's full path, found on PATH; empty when it is not installed.
std::string Which(const std::string& name);

// The user that the Wayland tests run the compositor and the program as (the tests run as
// root, and a compositor refuses clients of other users' sockets only by file modes).
struct TestUser {
  uid_t uid;
  gid_t gid;
};
std::optional<TestUser> UnprivilegedUser();
// `argv` run as `user` (setpriv), with no supplementary groups.
std::vector<std::string> AsUser(const TestUser& user, std::vector<std::string> argv);

// A private session bus (dbus-daemon) for the time of a test, run as `user` when given.
class SessionBus {
 public:
  explicit SessionBus(const std::string& folder, std::optional<TestUser> user = std::nullopt);
  bool Running();
  std::string Address() const { return "unix:path=" + m_socket; }
  std::string Output() const { return m_process ? m_process->Output() : std::string(); }

 private:
  std::string m_socket;
  std::unique_ptr<ChildProcess> m_process;
};

// A headless sway for the time of a test, as `user`, with its runtime folder (XDG_RUNTIME_DIR,
// owned by the user, mode 0700) and a configuration of its own (no bar, no background).
class HeadlessSway {
 public:
  explicit HeadlessSway(const TestUser& user);
  ~HeadlessSway();
  // The compositor listens on its Wayland socket.
  bool Ready() const { return !m_waylandDisplay.empty(); }
  const std::string& RuntimeDir() const { return m_runtime.Path(); }
  const std::string& WaylandDisplay() const { return m_waylandDisplay; }
  std::string Output() const { return m_process ? m_process->Output() : std::string(); }
  // The compositor goes away at once (SIGKILL), as one that crashes does; its folder stays.
  void Kill();
  // A sway command (swaymsg); true when sway carried it out.
  bool Command(const std::string& command);
  // The toplevel window of `pid` as sway sees it: "visible focused workspace", or empty.
  std::string WindowState(pid_t pid);

 private:
  std::string Swaymsg(const std::vector<std::string>& args);

  TestUser m_user;
  TempDir m_runtime;
  std::string m_config;
  std::string m_waylandDisplay;
  std::string m_ipcSocket;
  std::unique_ptr<ChildProcess> m_process;
};

// A plain X window mapped over the others at the top-left corner, as another program's window
// that buries the program's one. Xlib on DISPLAY.
class CoverWindow {
 public:
  CoverWindow();
  ~CoverWindow();
  CoverWindow(const CoverWindow&) = delete;
  CoverWindow& operator=(const CoverWindow&) = delete;
  unsigned long Id() const { return m_window; }
  // Whether `window` lies above this one in the root's stacking order.
  bool LiesUnder(unsigned long window);

 private:
  struct _XDisplay* m_display = nullptr;
  unsigned long m_window = 0;
};

// Listens on the root window for the _NET_ACTIVE_WINDOW requests that clients send to the window
// manager (they go to the root's substructure listeners), and for the start-up notification
// messages that clients send to launchers (to the root's property listeners). Xlib on DISPLAY.
class ActivationRequests {
 public:
  ActivationRequests();
  ~ActivationRequests();
  ActivationRequests(const ActivationRequests&) = delete;
  ActivationRequests& operator=(const ActivationRequests&) = delete;
  // Whether a request for `window` at `time` has come so far.
  bool Seen(unsigned long window, unsigned long time);
  // Whether any request for `window` has come so far.
  bool SeenFor(unsigned long window);
  // Whether a start-up notification message with this text has come so far ("remove:
  // ID=\"...\""), put together from its pieces.
  bool StartupMessageSeen(const std::string& text);

 private:
  struct _XDisplay* m_display = nullptr;
  unsigned long m_atom = 0;
  unsigned long m_startupBegin = 0;
  unsigned long m_startupMore = 0;
  void Collect();

  std::vector<std::string> m_startupMessages;  // the last one may still be coming

  std::vector<std::pair<unsigned long, unsigned long>> m_seen;  // window, time
};
