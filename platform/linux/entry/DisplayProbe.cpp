#include "platform/linux/entry/DisplayProbe.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QByteArray>
#include <QDir>
#include <QLibraryInfo>
#include <QStringList>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/DebugOutput.h"
#include "platform/linux/system/TextConvert.h"

namespace {

bool IsWaylandPlatform(std::string_view name) { return name.substr(0, 7) == "wayland"; }

// Whether Qt finds a Wayland platform plugin (libqwayland-generic.so, -egl, ...) in its plugin
// folder or a folder of QT_PLUGIN_PATH.
bool WaylandPluginInstalled() {
  QStringList folders = {QLibraryInfo::path(QLibraryInfo::PluginsPath)};
  const QByteArray extra = qgetenv("QT_PLUGIN_PATH");
  if (!extra.isEmpty()) folders += QString::fromLocal8Bit(extra).split(QLatin1Char(':'));
  for (const QString& folder : folders) {
    if (folder.isEmpty()) continue;
    const QDir platforms(folder + QStringLiteral("/platforms"));
    if (!platforms.entryList({QStringLiteral("libqwayland*.so")}, QDir::Files).isEmpty()) {
      return true;
    }
  }
  return false;
}

// Reads what has been written into the pipe so far (the read end is non-blocking).
std::string Drain(int fd) {
  std::string text;
  char buffer[512];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Connects to the X server of DISPLAY once. The X library writes a refusing server's reason
// ("Authorization required, ...") straight to descriptor 2; it is caught in a pipe and handed
// to `log` with the program's name. Only while no other thread runs.
bool X11Answers(DebugOutput& log) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return false;
  int pipeFds[2];
  const bool caught = pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) == 0;
  int savedStderr = -1;
  if (caught) {
    savedStderr = fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (savedStderr < 0 || dup2(pipeFds[1], 2) < 0) {
      if (savedStderr >= 0) close(savedStderr);
      savedStderr = -1;
    }
  }
  xcb_connection_t* connection = xcb_connect(name, nullptr);
  const bool answers = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  std::string said;
  if (savedStderr >= 0) {
    dup2(savedStderr, 2);
    close(savedStderr);
    close(pipeFds[1]);
    said = Drain(pipeFds[0]);
    close(pipeFds[0]);
  } else if (caught) {
    close(pipeFds[0]);
    close(pipeFds[1]);
  }
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
  if (!answers) {
    std::string line = "the X display " + std::string(name) + " does not answer";
    if (!said.empty()) line += ": " + said;
    log.WriteLine(LogPriority::kNotice, Utf8ToUtf16(line));
  }
  return answers;
}

}  // namespace

DisplayChoice ChooseDisplay(const DisplayFacts& facts) {
  const bool wayland = facts.waylandAnswers && facts.waylandPlugin;
  const bool x11 = facts.x11Answers;
  if (!facts.userPlatform.empty()) {
    // Qt tries the entries of a list in order; one that can start is enough.
    std::string_view rest = facts.userPlatform;
    while (!rest.empty()) {
      const std::size_t end = rest.find(';');
      std::string_view entry = rest.substr(0, end);
      // Arguments after a colon ("wayland:option") belong to the plugin.
      entry = entry.substr(0, entry.find(':'));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (entry.empty()) continue;
      if (IsWaylandPlatform(entry) ? wayland : entry == "xcb" ? x11 : true) return {true, {}};
    }
    return {false, {}};
  }
  if (wayland && x11) return {true, {}};
  if (wayland) return {true, "wayland"};
  if (x11) return {true, "xcb"};
  return {false, {}};
}

bool WaylandSocketAnswers(const char* waylandDisplay, const char* runtimeDir) {
  const std::string name =
      waylandDisplay != nullptr && *waylandDisplay != '\0' ? waylandDisplay : "wayland-0";
  std::string path;
  if (name.front() == '/') {
    path = name;
  } else {
    if (runtimeDir == nullptr || *runtimeDir == '\0') return false;
    path = std::string(runtimeDir) + "/" + name;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int result;
  do {
    result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  close(fd);
  return result == 0;
}

DisplayFacts ProbeDisplays(DebugOutput& log) {
  DisplayFacts facts;
  const char* socket = std::getenv("WAYLAND_SOCKET");
  // A socket handed over by the compositor is its own proof; it can be used once only.
  facts.waylandAnswers =
      (socket != nullptr && *socket != '\0') ||
      WaylandSocketAnswers(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_RUNTIME_DIR"));
  facts.waylandPlugin = WaylandPluginInstalled();
  facts.x11Answers = X11Answers(log);
  if (const char* platform = std::getenv("QT_QPA_PLATFORM")) facts.userPlatform = platform;
  return facts;
}

PreparedDisplay PrepareDisplay(DebugOutput& log) {
  PreparedDisplay prepared;
  prepared.facts = ProbeDisplays(log);
  prepared.choice = ChooseDisplay(prepared.facts);
  if (!prepared.choice.platform.empty()) {
    setenv("QT_QPA_PLATFORM", prepared.choice.platform.c_str(), 1);
  }
  if (!prepared.facts.x11Answers) unsetenv("DISPLAY");
  return prepared;
}
