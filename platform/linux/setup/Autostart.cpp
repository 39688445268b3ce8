#include "platform/linux/setup/Autostart.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/linux/setup/DesktopEntries.h"
#include "platform/linux/system/TextConvert.h"

std::string AutostartFileName(ProductVariant variant) { return DesktopEntryFileName(variant); }

std::string DesktopExecArgument(const std::string& argument) {
  // Quoted when it holds a reserved character; inside quotes ", `, $ and \ take a backslash.
  // The key's value is a string, whose own escape doubles each backslash again.
  const bool plain = argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`=%") == std::string::npos;
  if (plain) return argument;
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";
      quoted += c;
    } else if (c == '\\') {
      quoted += "\\\\\\\\";
    } else if (c == '%') {
      quoted += "%%";
    } else if (c == '\n') {
      quoted += "\\n";
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string AutostartEntryText(ProductVariant variant, const std::string& programPath) {
  return DesktopEntryText(variant, DesktopEntryKind::kAutostart, DesktopExecArgument(programPath));
}

std::string AutostartHiddenText(ProductVariant variant) {
  return std::string("[Desktop Entry]\nType=Application\nName=") + ProfileOf(variant).commandName +
         "\nHidden=true\n";
}

std::string ProductProgramPath(const std::string& runningProgram, ProductVariant variant) {
  // The running file itself when its name selects this product (it may be a renamed copy).
  if (SelectProductVariant(Utf8ToUtf16(runningProgram)) == variant) return runningProgram;
  return ParentOf(runningProgram) + "/" + ProfileOf(variant).fileName;
}

namespace {

// The autostart change itself, as the user whose files they are.
FileChange SetAutostartAsUser(const AutostartUser& user, ProductVariant variant,
                              const std::string& programPath, bool on, std::string& message) {
  const std::string dir = user.configHome + "/autostart";
  const std::string path = dir + "/" + AutostartFileName(variant);
  std::string why;
  if (on) {
    if (!EnsureDirectory(user.configHome, why)) {
      message = why;
      return FileChange::kFailed;
    }
    const FileChange change =
        WriteFileIfChanged(path, AutostartEntryText(variant, programPath), why);
    message = change == FileChange::kFailed ? why
              : change == FileChange::kWritten
                  ? "Login autostart is on for " + user.name + ": wrote " + path
                  : "Login autostart was already on for " + user.name + " (" + path + ")";
    return change;
  }

  // Off: a system-wide entry of the same name is overridden by a hidden one; else ours goes.
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  std::string list = dirs && *dirs ? dirs : "/etc/xdg";
  bool systemEntry = false;
  for (std::size_t start = 0; start <= list.size();) {
    const auto end = std::min(list.find(':', start), list.size());
    const std::string each = list.substr(start, end - start);
    struct stat st {};
    if (!each.empty() &&
        stat((each + "/autostart/" + AutostartFileName(variant)).c_str(), &st) == 0) {
      systemEntry = true;
    }
    start = end + 1;
  }
  if (systemEntry) {
    if (!EnsureDirectory(user.configHome, why)) {
      message = why;
      return FileChange::kFailed;
    }
    const FileChange change = WriteFileIfChanged(path, AutostartHiddenText(variant), why);
    message = change == FileChange::kFailed ? why
              : change == FileChange::kWritten
                  ? "Login autostart is off for " + user.name + ": wrote " + path
                  : "Login autostart was already off for " + user.name;
    return change;
  }
  if (unlink(path.c_str()) == 0) {
    message = "Login autostart is off for " + user.name + ": removed " + path;
    return FileChange::kRemoved;
  }
  if (errno == ENOENT) {
    message = "Login autostart was already off for " + user.name;
    return FileChange::kUnchanged;
  }
  message = "cannot remove " + path + ": " + ErrnoText(errno);
  return FileChange::kFailed;
}

}  // namespace

FileChange SetAutostart(const AutostartUser& user, ProductVariant variant,
                        const std::string& programPath, bool on, std::string& message) {
  if (user.uid == geteuid()) return SetAutostartAsUser(user, variant, programPath, on, message);

  // Root writing into someone's home: as that user, in a child, so that the files are theirs
  // and a link they placed cannot send a write of root's elsewhere. The answer comes back
  // through a pipe: one status byte, then the message.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    message = "cannot start the autostart step: " + ErrnoText(errno);
    return FileChange::kFailed;
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    message = "cannot start the autostart step: " + ErrnoText(errno);
    close(fds[0]);
    close(fds[1]);
    return FileChange::kFailed;
  }
  if (pid == 0) {
    close(fds[0]);
    std::string text;
    FileChange change = FileChange::kFailed;
    // Every id of the process, real, effective and saved, becomes the user's, so nothing of
    // root's is left to take back.
    if (initgroups(user.name.c_str(), user.gid) != 0 ||
        setresgid(user.gid, user.gid, user.gid) != 0 ||
        setresuid(user.uid, user.uid, user.uid) != 0) {
      text = "cannot act as " + user.name + ": " + ErrnoText(errno);
    } else {
      umask(022);
      change = SetAutostartAsUser(user, variant, programPath, on, text);
    }
    const char status = static_cast<char>(change);
    [[maybe_unused]] ssize_t n = write(fds[1], &status, 1);
    n = write(fds[1], text.data(), text.size());
    _exit(0);
  }
  close(fds[1]);
  std::string reply;
  char buffer[512];
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (reply.empty()) {
    message = "the autostart step ended without an answer";
    return FileChange::kFailed;
  }
  message = reply.substr(1);
  return static_cast<FileChange>(reply[0]);
}
