#pragma once

#include <string>

class DebugOutput;

// Which display the program starts Qt on, decided before the Qt application exists: Qt ends
// the process (abort) when the platform it starts cannot reach its display, or when the
// platform plugin it is told to load is not installed.

// What answers, as ProbeDisplays() found it.
struct DisplayFacts {
  bool waylandAnswers = false;  // a compositor accepts connections on the Wayland socket
  bool waylandPlugin = false;   // Qt's Wayland platform plugin is installed
  bool x11Answers = false;      // the X server of DISPLAY accepts a connection
  std::string userPlatform;     // QT_QPA_PLATFORM as the user set it; empty when not set
};

// What to do: start the widget application or not, and the platform to set for it.
struct DisplayChoice {
  bool display = false;  // false: no display can be reached; run without a window
  std::string platform;  // the QT_QPA_PLATFORM to set; empty: leave it as it is
};

// The decision. The user's QT_QPA_PLATFORM stands when one of its entries can start (entries
// other than wayland* and xcb are taken at their word); otherwise there is no display. Without
// it: both usable leaves the choice to Qt, which tries them in its own order; one usable is
// set; none is no display. Wayland counts as usable only with its plugin installed.
DisplayChoice ChooseDisplay(const DisplayFacts& facts);

// Whether a Wayland compositor listens on the socket that libwayland would connect to:
// `waylandDisplay` when it is an absolute path, else `runtimeDir`/`waylandDisplay`
// ("wayland-0" when `waylandDisplay` is null or empty). Connects once and closes again.
bool WaylandSocketAnswers(const char* waylandDisplay, const char* runtimeDir);

// Probes what answers (environment: WAYLAND_DISPLAY, WAYLAND_SOCKET, XDG_RUNTIME_DIR, DISPLAY,
// QT_QPA_PLATFORM, QT_PLUGIN_PATH). What the X library writes while it is refused (the server's
// reason) goes to `log` after the program's name instead of bare to stderr. Main thread, before
// any other thread and before the Qt application; blocks for one connection attempt each.
DisplayFacts ProbeDisplays(DebugOutput& log);

// Probes, chooses and applies the choice: sets QT_QPA_PLATFORM when the choice names one, and
// removes DISPLAY when its server does not answer, so that neither Qt nor the companion
// messages try it again (each refused try makes the X library write to stderr). Returns the
// facts and the choice.
struct PreparedDisplay {
  DisplayFacts facts;
  DisplayChoice choice;
};
PreparedDisplay PrepareDisplay(DebugOutput& log);
