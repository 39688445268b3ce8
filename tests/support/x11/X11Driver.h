#pragma once

// Drives the real X server of the tests (DISPLAY from the environment): finds a program's
// windows, reads their names, places and mapping, sends window-manager close requests, takes
// screenshots, and gives input through xdotool (XTEST). A real XEmbed tray host (trayer) runs
// per test.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Process.h"

// An X window id; the Xlib header stays out of the tests, whose names it would shadow.
using XWindowId = unsigned long;
struct _XDisplay;
class TrayHost;

struct WindowInfo {
  XWindowId id = 0;
  int x = 0;  // on the screen
  int y = 0;
  int width = 0;
  int height = 0;
  bool viewable = false;
  bool overrideRedirect = false;  // placed by its program, past the window manager (pop-ups)
  XWindowId parent = 0;
  std::string name;  // _NET_WM_NAME (UTF-8), else WM_NAME
};

class X11Driver {
 public:
  X11Driver();  // connects to $DISPLAY; Connected() tells whether that worked
  ~X11Driver();
  X11Driver(const X11Driver&) = delete;
  X11Driver& operator=(const X11Driver&) = delete;

  bool Connected() const { return m_display != nullptr; }
  XWindowId Root() const;

  // Every window of the tree whose _NET_WM_PID is `pid`.
  std::vector<WindowInfo> WindowsOf(pid_t pid);
  // The program's viewable windows that sit directly on the root (its top-level windows as
  // mapped, menus and boxes included).
  std::vector<WindowInfo> MappedTopLevelsOf(pid_t pid);
  // The program's window embedded in the tray host (below the host's panel), if docked.
  std::optional<WindowInfo> TrayIconOf(pid_t pid);
  std::optional<WindowInfo> Info(XWindowId window);
  // The window that has the keyboard focus (none: 0).
  XWindowId FocusWindow();

  // A WM_PROTOCOLS / WM_DELETE_WINDOW client message, as a window manager sends on Alt+F4.
  void SendCloseRequest(XWindowId window);

  // Returns once the program that made `window` has handled everything given to it so far:
  // the input of finished xdotool runs, this driver's requests, and what that input set off
  // in its event loop. False when the program did not answer within `timeout` (it hangs, or
  // it has left its event loop). For checks that something did not happen: make sure the
  // program has handled the input first, then look.
  //
  // How: an X round trip, so that the server has delivered the input to the program, then
  // _NET_WM_PING client messages to `window`, one after the answer to the other. The server
  // delivers a client's events in order, so a ping lies behind the input in the program's
  // queue. Qt answers a ping while it reads that queue, before it hands the input read in
  // the same pass to the widgets; the second answer comes after that hand-over, and the third
  // after what the widgets posted to the event loop (a queued command, a repaint) has run.
  // A GTK program (the tray host) answers pings too.
  //
  // When the answering event loop is this thread's own, `pump` runs it while waiting.
  bool RoundTrip(XWindowId window, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                 const std::function<void()>& pump = {});

  // The program's icon, once the tray host has docked and placed it: its place holds across
  // a round trip through the host and one through the program. (A host may place an icon in
  // steps, and a click must land on it.)
  std::optional<WindowInfo> PlacedTrayIconOf(pid_t pid, const TrayHost& host,
                                             std::chrono::milliseconds timeout,
                                             const std::function<void()>& pump = {});

  // xdotool with these arguments; true when it exited with 0.
  static bool Xdo(const std::vector<std::string>& args);
  static void Click(int x, int y, int button);
  static void DoubleClick(int x, int y);
  static void PressKey(const std::string& keys);
  // The window's content as a PNG, taken from the X server (ImageMagick import).
  static bool Screenshot(XWindowId window, const std::string& path);

 private:
  void Walk(XWindowId window, pid_t pid, std::vector<WindowInfo>& found);
  std::optional<pid_t> PidOf(XWindowId window);
  unsigned long SendPing(XWindowId window);
  // Reads the answers that have arrived, waiting up to `timeout` for one when there are none.
  void ReadPingAnswers(std::chrono::milliseconds timeout);
  bool PingAnswered(unsigned long token);

  _XDisplay* m_display = nullptr;
  // A second connection that listens on the root for ping answers (clients send them to the
  // root), so that the main one's queue stays empty.
  _XDisplay* m_pings = nullptr;
  std::vector<unsigned long> m_answeredPings;
};

// A trayer panel (an XEmbed system-tray host) for the time of a test.
class TrayHost {
 public:
  TrayHost();  // starts it and waits until it owns the tray selection
  ~TrayHost();
  bool Running();
  void Stop();
  void Start();
  pid_t Pid() const;  // the host's process, or -1 while it is stopped

 private:
  std::unique_ptr<ChildProcess> m_process;
};

// True when the tray selection of screen 0 has an owner.
bool TraySelectionOwned();

// Where the tests leave their screenshots: build/test-artifacts/<test program>.
std::string ArtifactDir();
