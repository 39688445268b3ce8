/*
 * Builds the surroundings of the desktop tests from child processes and direct Xlib connections.
 * The bus and the compositor are started in constructors that wait for their sockets but report no
 * error, so a test asks Running() or Ready() before it goes on. Questions to sway go through
 * swaymsg, and its window tree through a short Python script. On X11, one class puts a window over
 * the others and reads the stacking order, while another gathers client messages sent to the root
 * window.
 */
#include "tests/desktop/DesktopSession.h"

#include <X11/Xlib.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Which(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // Empty PATH entries, which a shell takes as the current folder, are skipped.
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  }
  // The system folders come last, for a PATH that leaves out the sbin ones.
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    const std::string candidate = std::string(dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::optional<TestUser> UnprivilegedUser() {
  const passwd* entry = getpwnam("nobody");
  if (entry == nullptr) return std::nullopt;
  // getpwnam's entry lies in static storage that a later call may overwrite, so the ids are copied
  // out at once.
  return TestUser{entry->pw_uid, entry->pw_gid};
}

std::vector<std::string> AsUser(const TestUser& user, std::vector<std::string> argv) {
  // setpriv replaces itself with the command, so the child's pid and the signals sent to it are
  // those of the command itself.
  std::vector<std::string> full = {Which("setpriv"), "--reuid=" + std::to_string(user.uid),
                                   "--regid=" + std::to_string(user.gid), "--clear-groups"};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

SessionBus::SessionBus(const std::string& folder, std::optional<TestUser> user)
    : m_socket(folder + "/bus") {
  ChildProcess::Options options;
  // With --nofork the daemon stays the child process itself, so Running() and Output() follow the
  // daemon.
  options.argv = {Which("dbus-daemon"), "--session", "--nofork", "--nopidfile",
                  "--address=unix:path=" + m_socket};
  if (user) options.argv = AsUser(*user, options.argv);
  m_process = std::make_unique<ChildProcess>(options);
  // A daemon that exits early ends the wait at once instead of after 10 seconds.
  WaitUntil([&] { return fs::exists(m_socket) || !m_process->Running(); }, 10s);
}

// Both are checked because the socket's file can outlast a daemon that was killed.
bool SessionBus::Running() { return m_process->Running() && fs::exists(m_socket); }

// Each early return leaves the display name empty, which is what Ready() reports as false.
HeadlessSway::HeadlessSway(const TestUser& user) : m_user(user) {
  if (Which("sway").empty()) return;
  // A folder the user cannot own gives no compositor, as a missing sway does.
  if (chown(m_runtime.Path().c_str(), user.uid, user.gid) != 0) return;
  chmod(m_runtime.Path().c_str(), 0700);
  // A configuration of its own: nothing but the compositor (no bar, no background program).
  m_config = m_runtime.Path() + "/config";
  WriteFile(m_config, "default_border none\n");
  if (chown(m_config.c_str(), user.uid, user.gid) != 0) return;
  ChildProcess::Options options;
  options.argv = AsUser(user, {Which("sway"), "--config", m_config});
  // The headless backend needs no screen, sway may start without input devices, and pixman renders
  // without a GPU.
  options.env = {{"XDG_RUNTIME_DIR", m_runtime.Path()},
                 {"HOME", m_runtime.Path()},
                 {"WLR_BACKENDS", "headless"},
                 {"WLR_LIBINPUT_NO_DEVICES", "1"},
                 {"WLR_RENDERER", "pixman"}};
  options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "SWAYSOCK"};
  m_process = std::make_unique<ChildProcess>(options);
  WaitUntil(
      [&] {
        std::string wayland;
        std::string ipc;
        for (const auto& entry : fs::directory_iterator(m_runtime.Path())) {
          const std::string name = entry.path().filename();
          // The lock file beside the socket is passed over: "wayland-1" is taken, "wayland-1.lock"
          // is not.
          if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos) {
            wayland = name;
          }
          if (name.rfind("sway-ipc.", 0) == 0) ipc = entry.path();
        }
        // Until both sockets are there the wait goes on, unless sway has ended; then it stops with
        // both names still empty.
        if (wayland.empty() || ipc.empty()) return !m_process->Running();
        m_waylandDisplay = wayland;
        m_ipcSocket = ipc;
        return true;
      },
      20s);
  // Answering its IPC: the outputs and the first workspace are there.
  if (!m_waylandDisplay.empty() &&
      !WaitUntil(
          [&] {
            return Swaymsg({"-t", "get_version"}).find("sway") != std::string::npos;
          },
          10s)) {
    // A compositor that does not answer counts as not ready.
    m_waylandDisplay.clear();
  }
}

HeadlessSway::~HeadlessSway() {
  // The members are destroyed after this body, so the runtime folder is still there while sway
  // shuts down.
  if (m_process) {
    m_process->Signal(SIGTERM);
    m_process->WaitExit(5s);
  }
}

// The display name is kept, so Ready() stays true after this and clients can be pointed at the
// dead socket.
void HeadlessSway::Kill() {
  if (!m_process) return;
  m_process->Signal(SIGKILL);
  m_process->WaitExit(10s);
}

std::string HeadlessSway::Swaymsg(const std::vector<std::string>& args) {
  ChildProcess::Options options;
  // Run as the compositor's user, who owns the runtime folder with the socket.
  options.argv = AsUser(m_user, {Which("swaymsg"), "--socket", m_ipcSocket});
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  ChildProcess swaymsg(options);
  swaymsg.WaitExit(10s);
  return swaymsg.Output();
}

bool HeadlessSway::Command(const std::string& command) {
  return Swaymsg({command}).find("\"success\": true") != std::string::npos;
}

std::string HeadlessSway::WindowState(pid_t pid) {
  // The tree as JSON, read by Python's json module (no JSON parser in the tests' C++).
  const std::string tree = m_runtime.Path() + "/tree.json";
  // The file is written anew at each call, so the answer is the state at this moment.
  WriteFile(tree, Swaymsg({"-t", "get_tree", "--raw"}));
  ChildProcess::Options options;
  // The walk hands the workspace's name down to the windows inside it. A visible, focused window
  // on workspace 1 prints "True True 1"; a pid without a window prints nothing.
  options.argv = {Which("python3"), "-c",
                  "import json, sys\n"
                  "def walk(node, workspace):\n"
                  "    if node.get('type') == 'workspace':\n"
                  "        workspace = node.get('name')\n"
                  "    if node.get('pid') == int(sys.argv[2]):\n"
                  "        print(node.get('visible'), node.get('focused'), workspace)\n"
                  "    for child in node.get('nodes', []) + node.get('floating_nodes', []):\n"
                  "        walk(child, workspace)\n"
                  "walk(json.load(open(sys.argv[1])), None)\n",
                  tree, std::to_string(pid)};
  ChildProcess python(options);
  python.WaitExit(10s);
  std::string state = python.Output();
  while (!state.empty() && state.back() == '\n') state.pop_back();
  return state;
}

CoverWindow::CoverWindow() {
  m_display = XOpenDisplay(nullptr);
  if (m_display == nullptr) return;
  m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 900, 700, 0, 0,
                                 WhitePixel(m_display, DefaultScreen(m_display)));
  XStoreName(m_display, m_window, "cover");
  XMapRaised(m_display, m_window);
  // Makes the server process the requests before the constructor returns, as nothing else here
  // flushes them.
  XSync(m_display, False);
}

CoverWindow::~CoverWindow() {
  if (m_display == nullptr) return;
  XDestroyWindow(m_display, m_window);
  XCloseDisplay(m_display);
}

bool CoverWindow::LiesUnder(unsigned long window) {
  if (m_display == nullptr) return false;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count)) {
    return false;
  }
  // Bottom first: whichever comes later lies above.
  int mine = -1;
  int theirs = -1;
  for (unsigned int i = 0; i < count; ++i) {
    if (children[i] == m_window) mine = static_cast<int>(i);
    if (children[i] == window) theirs = static_cast<int>(i);
  }
  if (children != nullptr) XFree(children);
  // Both windows must be direct children of the root. With the cover at 0 and the other at 1 the
  // answer is true; a window that was not found stays at -1 and gives false.
  return mine >= 0 && theirs > mine;
}

// Must exist before the awaited request is sent: the server delivers events to those listening at
// that time and keeps none for later.
ActivationRequests::ActivationRequests() {
  m_display = XOpenDisplay(nullptr);
  if (m_display == nullptr) return;
  m_atom = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
  m_startupBegin = XInternAtom(m_display, "_NET_STARTUP_INFO_BEGIN", False);
  m_startupMore = XInternAtom(m_display, "_NET_STARTUP_INFO", False);
  XSelectInput(m_display, DefaultRootWindow(m_display),
               SubstructureNotifyMask | PropertyChangeMask);
  // Once this returns, the selection is in force at the server.
  XSync(m_display, False);
}

ActivationRequests::~ActivationRequests() {
  if (m_display != nullptr) XCloseDisplay(m_display);
}

void ActivationRequests::Collect() {
  if (m_display == nullptr) return;
  // XPending does not block, whereas XNextEvent would on an empty queue.
  while (XPending(m_display) > 0) {
    XEvent event;
    XNextEvent(m_display, &event);
    if (event.type == ClientMessage && event.xclient.message_type == m_atom &&
        event.xclient.format == 32) {
      // Xlib widens the 32-bit time with its sign, so 0xF0000000 could arrive as
      // 0xFFFFFFFFF0000000; the mask restores it.
      m_seen.emplace_back(event.xclient.window,
                          static_cast<unsigned long>(event.xclient.data.l[1]) & 0xffffffffUL);
    } else if (event.type == ClientMessage && event.xclient.format == 8 &&
               (event.xclient.message_type == m_startupBegin ||
                event.xclient.message_type == m_startupMore)) {
      // A message of 30 characters comes as 20 in the first piece and 10 in the next, which is
      // appended to the same entry.
      if (event.xclient.message_type == m_startupBegin || m_startupMessages.empty()) {
        m_startupMessages.emplace_back();
      }
      // Up to 20 bytes a piece; the message ends at its first zero byte.
      const char* data = event.xclient.data.b;
      // A full piece has no zero byte, hence the bounded length.
      m_startupMessages.back().append(data, strnlen(data, 20));
    }
  }
}

bool ActivationRequests::Seen(unsigned long window, unsigned long time) {
  // Collecting first lets a test poll this; requests seen earlier stay in the list.
  Collect();
  for (const auto& [seenWindow, seenTime] : m_seen) {
    if (seenWindow == window && seenTime == time) return true;
  }
  return false;
}

bool ActivationRequests::StartupMessageSeen(const std::string& text) {
  Collect();
  // The whole text must match, so a message whose pieces are still coming is not found yet.
  return std::find(m_startupMessages.begin(), m_startupMessages.end(), text) !=
         m_startupMessages.end();
}

bool ActivationRequests::SeenFor(unsigned long window) {
  Collect();
  for (const auto& entry : m_seen) {
    if (entry.first == window) return true;
  }
  return false;
}
