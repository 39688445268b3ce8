#include "tests/support/x11/X11Driver.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>

#include <chrono>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

std::optional<std::string> TextProperty(Display* display, Window window, const char* property,
                                        Atom type) {
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 4096, False,
                         type, &actualType, &format, &count, &after, &data) != Success ||
      data == nullptr) {
    return std::nullopt;
  }
  std::string text(reinterpret_cast<char*>(data), count);
  XFree(data);
  if (actualType == None) return std::nullopt;
  return text;
}

// ChildProcess takes a path: look the tool up on PATH as a shell would.
std::string Tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "/usr/bin/" + name;
}

// A WM_PROTOCOLS client message, as a window manager sends it: to the client that made
// `window` (no mask), flushed at once. `more` fills data.l[2..4].
void SendProtocolMessage(Display* display, Window window, const char* protocol,
                         const std::array<long, 3>& more) {
  XEvent event;
  std::memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, protocol, False));
  event.xclient.data.l[1] = CurrentTime;
  for (std::size_t i = 0; i < more.size(); ++i) event.xclient.data.l[2 + i] = more[i];
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

// Unique in this process, which may have several drivers listening on the root.
std::atomic<unsigned long> g_nextPingToken{0};

}  // namespace

// Windows come and go while the tree is walked (menus, boxes, re-docked icons); a request on
// one that has just gone must not end the test process, as Xlib's default handler would.
static int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

X11Driver::X11Driver() : m_display(XOpenDisplay(nullptr)) {
  XSetErrorHandler(IgnoreXErrors);
  if (m_display == nullptr) return;
  m_pings = XOpenDisplay(nullptr);
  if (m_pings != nullptr) {
    // Qt sends its answer to the root with the structure mask, GTK with the substructure mask
    // (the redirect mask beside either reaches only a window manager, and there is none).
    XSelectInput(m_pings, DefaultRootWindow(m_pings), StructureNotifyMask | SubstructureNotifyMask);
    XSync(m_pings, False);
  }
}

X11Driver::~X11Driver() {
  if (m_pings != nullptr) XCloseDisplay(m_pings);
  if (m_display != nullptr) XCloseDisplay(m_display);
}

Window X11Driver::Root() const { return DefaultRootWindow(m_display); }

std::optional<pid_t> X11Driver::PidOf(Window window) {
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(m_display, window, XInternAtom(m_display, "_NET_WM_PID", False), 0, 1,
                         False, XA_CARDINAL, &actualType, &format, &count, &after,
                         &data) != Success ||
      data == nullptr) {
    return std::nullopt;
  }
  std::optional<pid_t> pid;
  if (count == 1 && format == 32) pid = static_cast<pid_t>(*reinterpret_cast<long*>(data));
  XFree(data);
  return pid;
}

std::optional<WindowInfo> X11Driver::Info(Window window) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(m_display, window, &attributes) == 0) return std::nullopt;
  WindowInfo info;
  info.id = window;
  info.width = attributes.width;
  info.height = attributes.height;
  info.viewable = attributes.map_state == IsViewable;
  info.overrideRedirect = attributes.override_redirect != 0;
  Window child = 0;
  XTranslateCoordinates(m_display, window, Root(), 0, 0, &info.x, &info.y, &child);
  Window root = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(m_display, window, &root, &info.parent, &children, &count) != 0 &&
      children != nullptr) {
    XFree(children);
  }
  if (auto name = TextProperty(m_display, window, "_NET_WM_NAME",
                               XInternAtom(m_display, "UTF8_STRING", False))) {
    info.name = *name;
  } else if (auto plain = TextProperty(m_display, window, "WM_NAME", AnyPropertyType)) {
    info.name = *plain;
  }
  return info;
}

void X11Driver::Walk(Window window, pid_t pid, std::vector<WindowInfo>& found) {
  if (PidOf(window) == pid) {
    if (auto info = Info(window)) found.push_back(*info);
  }
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(m_display, window, &root, &parent, &children, &count) == 0) return;
  std::vector<Window> list(children, children + count);
  if (children != nullptr) XFree(children);
  for (Window child : list) Walk(child, pid, found);
}

std::vector<WindowInfo> X11Driver::WindowsOf(pid_t pid) {
  std::vector<WindowInfo> found;
  XSync(m_display, False);
  Walk(Root(), pid, found);
  return found;
}

std::vector<WindowInfo> X11Driver::MappedTopLevelsOf(pid_t pid) {
  std::vector<WindowInfo> mapped;
  for (const WindowInfo& w : WindowsOf(pid)) {
    if (w.viewable && w.parent == Root()) mapped.push_back(w);
  }
  return mapped;
}

std::optional<WindowInfo> X11Driver::TrayIconOf(pid_t pid) {
  for (const WindowInfo& w : WindowsOf(pid)) {
    if (w.viewable && w.parent != Root()) return w;
  }
  return std::nullopt;
}

Window X11Driver::FocusWindow() {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(m_display, &focus, &revert);
  return focus == PointerRoot ? None : focus;
}

void X11Driver::SendCloseRequest(Window window) {
  SendProtocolMessage(m_display, window, "WM_DELETE_WINDOW", {});
}

unsigned long X11Driver::SendPing(Window window) {
  if (m_pings == nullptr) return 0;
  // The answer comes back whole: the token and the process tell ours from other pingers'.
  const unsigned long token = g_nextPingToken.fetch_add(1) + 1;
  SendProtocolMessage(
      m_pings, window, "_NET_WM_PING",
      {static_cast<long>(window), static_cast<long>(token), static_cast<long>(getpid())});
  return token;
}

void X11Driver::ReadPingAnswers(std::chrono::milliseconds timeout) {
  if (m_pings == nullptr) return;
  if (XPending(m_pings) == 0 && timeout.count() > 0) {
    pollfd fd = {ConnectionNumber(m_pings), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(timeout.count()));
  }
  const Atom protocols = XInternAtom(m_pings, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(m_pings, "_NET_WM_PING", False);
  while (XPending(m_pings) > 0) {
    XEvent event;
    XNextEvent(m_pings, &event);
    // Everything else that the root's substructure mask brings is dropped.
    if (event.type == ClientMessage && event.xclient.message_type == protocols &&
        static_cast<Atom>(event.xclient.data.l[0]) == ping &&
        event.xclient.data.l[4] == static_cast<long>(getpid())) {
      m_answeredPings.push_back(static_cast<unsigned long>(event.xclient.data.l[3]));
    }
  }
}

bool X11Driver::PingAnswered(unsigned long token) {
  const auto found = std::find(m_answeredPings.begin(), m_answeredPings.end(), token);
  if (found == m_answeredPings.end()) return false;
  m_answeredPings.erase(found);
  return true;
}

bool X11Driver::RoundTrip(Window window, std::chrono::milliseconds timeout,
                          const std::function<void()>& pump) {
  if (m_pings == nullptr) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The server has now handled this driver's requests and, before them, the input that the
  // finished xdotool runs queued.
  XSync(m_display, False);
  for (int round = 0; round < 3; ++round) {
    const unsigned long token = SendPing(window);
    for (;;) {
      if (pump) pump();
      ReadPingAnswers(pump ? 1ms : 100ms);
      if (PingAnswered(token)) break;
      if (std::chrono::steady_clock::now() >= deadline) return false;
    }
  }
  return true;
}

std::optional<WindowInfo> X11Driver::PlacedTrayIconOf(pid_t pid, const TrayHost& host,
                                                      std::chrono::milliseconds timeout,
                                                      const std::function<void()>& pump) {
  const auto samePlace = [](const WindowInfo& a, const WindowInfo& b) {
    return a.id == b.id && a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
  };
  std::optional<WindowInfo> before;
  std::optional<WindowInfo> placed;
  WaitUntil(
      [&] {
        if (pump) pump();
        if (!before) before = TrayIconOf(pid);
        const std::vector<WindowInfo> panel = MappedTopLevelsOf(host.Pid());
        if (!before || panel.empty()) return false;
        if (!RoundTrip(panel.front().id) || !RoundTrip(before->id, 10s, pump)) return false;
        const std::optional<WindowInfo> after = TrayIconOf(pid);
        if (after && samePlace(*before, *after)) placed = after;
        before = after;
        return placed.has_value();
      },
      timeout);
  return placed;
}

bool X11Driver::Xdo(const std::vector<std::string>& args) {
  ChildProcess::Options options;
  options.argv = {Tool("xdotool")};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  ChildProcess xdo(options);
  return xdo.WaitExit(10s) == 0;
}

void X11Driver::Click(int x, int y, int button) {
  Xdo({"mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)});
}

void X11Driver::DoubleClick(int x, int y) {
  Xdo({"mousemove", std::to_string(x), std::to_string(y), "click", "--repeat", "2", "--delay", "80",
       "1"});
}

void X11Driver::PressKey(const std::string& keys) { Xdo({"key", keys}); }

bool X11Driver::Screenshot(Window window, const std::string& path) {
  ChildProcess::Options options;
  options.argv = {Tool("import"), "-window", std::to_string(window), path};
  ChildProcess import(options);
  return import.WaitExit(20s) == 0;
}

bool TraySelectionOwned() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
  const bool owned = XGetSelectionOwner(display, XInternAtom(display, name.c_str(), False)) != None;
  XCloseDisplay(display);
  return owned;
}

TrayHost::TrayHost() { Start(); }

TrayHost::~TrayHost() { Stop(); }

bool TrayHost::Running() { return m_process != nullptr && m_process->Running(); }

pid_t TrayHost::Pid() const { return m_process != nullptr ? m_process->Pid() : -1; }

void TrayHost::Start() {
  // A second host on the display would leave it unclear which one docks the icon.
  if (TraySelectionOwned()) throw std::runtime_error("another tray host runs on this display");
  ChildProcess::Options options;
  options.argv = {Tool("trayer"), "--edge",   "top", "--align",       "right", "--width",
                  "10",           "--height", "24",  "--transparent", "false"};
  m_process = std::make_unique<ChildProcess>(options);
  WaitUntil(TraySelectionOwned, 5s);
}

void TrayHost::Stop() {
  if (m_process == nullptr) return;
  m_process->Signal(SIGTERM);
  m_process->WaitExit(5s);
  m_process.reset();
  WaitUntil([] { return !TraySelectionOwned(); }, 5s);
}

std::string ArtifactDir() {
  // One folder per test program, so that programs running side by side never share one.
  const std::string dir = std::string(KSW_TEST_ARTIFACT_DIR) + "/" + program_invocation_short_name;
  std::filesystem::create_directories(dir);
  return dir;
}
