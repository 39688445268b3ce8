#pragma once

// Drives the real X server of the tests (DISPLAY from the environment): finds a program's
// windows, reads their names, places and mapping, sends window-manager close requests, takes
// screenshots, and gives input through xdotool (XTEST). A real XEmbed tray host (trayer) runs
// per test.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Process.h"

// An X window id; the Xlib header stays out of the tests, whose names it would shadow.
using XWindowId = unsigned long;
struct _XDisplay;

struct WindowInfo {
  XWindowId id = 0;
  int x = 0;  // on the screen
  int y = 0;
  int width = 0;
  int height = 0;
  bool viewable = false;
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

  // A WM_PROTOCOLS / WM_DELETE_WINDOW client message, as a window manager sends on Alt+F4.
  void SendCloseRequest(XWindowId window);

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

  _XDisplay* m_display = nullptr;
};

// A trayer panel (an XEmbed system-tray host) for the time of a test.
class TrayHost {
 public:
  TrayHost();  // starts it and waits until it owns the tray selection
  ~TrayHost();
  bool Running();
  void Stop();
  void Start();

 private:
  std::unique_ptr<ChildProcess> m_process;
};

// True when the tray selection of screen 0 has an owner.
bool TraySelectionOwned();

// Where the tests leave their screenshots.
std::string ArtifactDir();
