#include "platform/linux/setup/AccessSetup.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <tuple>

#include "platform/linux/system/TextConvert.h"
#include "platform/linux/usb/UsbDescriptors.h"
#include "platform/linux/setup/CommandLine.h"
#include "platform/linux/usb/UsbIdentification.h"

namespace {

constexpr std::array kProducts{ProductVariant::Dravmino, ProductVariant::Korvelanix};

const char* ProductWord(ProductVariant variant) {
  return variant == ProductVariant::Korvelanix ? "korvelanix" : "dravmino";
}

std::string Hex4(std::uint16_t value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

auto Key(const AttachedBox& box) {
  return std::tuple(static_cast<int>(box.variant), box.vendorId, box.productId);
}

std::optional<std::string> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string ErrnoText(int error) { return std::strerror(error); }

// Creates `dir` (mode 0755) unless it exists as a folder.
bool EnsureDirectory(const std::string& dir, std::string& why) {
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    why = dir + " is not a folder";
    return false;
  }
  if (mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) return true;
  why = "cannot create " + dir + ": " + ErrnoText(errno);
  return false;
}

std::string ParentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// Runs a program found on PATH with `args` and waits for it; its exit status, -1 when it could
// not run. Never through a shell.
int RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ProductsText(const std::vector<AttachedBox>& boxes) {
  std::string text;
  for (ProductVariant v : kProducts) {
    if (std::any_of(boxes.begin(), boxes.end(), [v](const auto& b) { return b.variant == v; })) {
      if (!text.empty()) text += " and ";
      text += v == ProductVariant::Korvelanix ? "Korvelanix" : "Dravmino";
    }
  }
  return text;
}

}  // namespace

std::string UdevRuleText(std::vector<AttachedBox> boxes) {
  std::sort(boxes.begin(), boxes.end(),
            [](const auto& a, const auto& b) { return Key(a) < Key(b); });
  boxes.erase(std::unique(boxes.begin(), boxes.end(),
                          [](const auto& a, const auto& b) { return Key(a) == Key(b); }),
              boxes.end());
  std::string text =
      "# Written by the switch box utility's --setup: the user at the seat may open these\n"
      "# boxes (uaccess), and the program knows them by their GUID. Run --setup again to add a\n"
      "# box; remove this file to take the access away.\n";
  for (const AttachedBox& box : boxes) {
    text += "# " + std::string(ProductWord(box.variant)) + "\n";
    text += "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"" +
            Hex4(box.vendorId) + "\", ATTR{idProduct}==\"" + Hex4(box.productId) +
            "\", TAG+=\"uaccess\", ENV{KSW_INTERFACE_GUID}=\"" +
            GuidText(ProfileOf(box.variant).deviceInterfaceGuid) + "\"\n";
  }
  return text;
}

std::vector<AttachedBox> BoxesInRuleText(const std::string& text) {
  static const std::regex kLine(
      R"re(ATTR\{idVendor\}=="([0-9a-f]{4})", ATTR\{idProduct\}=="([0-9a-f]{4})", TAG\+="uaccess", ENV\{KSW_INTERFACE_GUID\}="([^"]*)")re");
  std::vector<AttachedBox> boxes;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (line.starts_with("#") || !std::regex_search(line, m, kLine)) continue;
    const std::optional<Guid> guid = ParseGuidText(m[3].str());
    if (!guid) continue;
    for (ProductVariant v : kProducts) {
      if (ProfileOf(v).deviceInterfaceGuid == *guid) {
        boxes.push_back({v, static_cast<std::uint16_t>(std::stoul(m[1].str(), nullptr, 16)),
                         static_cast<std::uint16_t>(std::stoul(m[2].str(), nullptr, 16))});
      }
    }
  }
  return boxes;
}

std::vector<std::vector<std::string>> UdevadmCommands(const std::vector<AttachedBox>& boxes) {
  std::vector<std::vector<std::string>> commands{{"udevadm", "control", "--reload"}};
  std::vector<std::pair<std::uint16_t, std::uint16_t>> ids;
  for (const AttachedBox& box : boxes) ids.emplace_back(box.vendorId, box.productId);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (const auto& [vendor, product] : ids) {
    commands.push_back({"udevadm", "trigger", "--action=change", "--subsystem-match=usb",
                        "--attr-match=idVendor=" + Hex4(vendor),
                        "--attr-match=idProduct=" + Hex4(product)});
  }
  return commands;
}

std::string AutostartFileName(ProductVariant variant) {
  return std::string(ProductWord(variant)) + ".desktop";
}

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
  // The launcher's names and comments (data/applications), so the startup settings show the
  // entry as the menu does. No NoDisplay: desktops hide such entries from their startup
  // settings, where the user is told to turn autostart off.
  const bool korvelanix = variant == ProductVariant::Korvelanix;
  const std::string entry =
      korvelanix ? "Name=Korvelanix USB utility\n"
                   "GenericName=USB switch box utility\n"
                   "GenericName[ja]=USB スイッチボックス ユーティリティ\n"
                   "Comment=Shows whether the switch box is connected and which of its switches "
                   "are on\n"
                   "Comment[ja]=スイッチボックスの接続と、どのスイッチが入っているかを表示します\n"
                 : "Name=Dravmino switch connector USB control utility\n"
                   "GenericName=USB switch connector utility\n"
                   "GenericName[ja]=USB スイッチコネクタ ユーティリティ\n"
                   "Comment=Shows whether the switch connector is connected and which of its "
                   "switches are on\n"
                   "Comment[ja]=スイッチコネクタの接続と、どのスイッチが入っているかを表示します\n";
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.4\n" +
         entry + "Name[ja]=" + Utf16ToUtf8(ProfileOf(variant).displayName) + "\n" +
         "Exec=" + DesktopExecArgument(programPath) + "\n" + "Icon=" + ProductWord(variant) + "\n" +
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::string AutostartHiddenText(ProductVariant variant) {
  return std::string("[Desktop Entry]\nType=Application\nName=") + ProductWord(variant) +
         "\nHidden=true\n";
}

std::optional<AutostartUser> InvokingUser(std::string& why) {
  std::optional<uid_t> uid;
  std::string name;
  if (const char* sudoUser = std::getenv("SUDO_USER"); sudoUser && *sudoUser && getuid() == 0) {
    name = sudoUser;
  } else if (const char* pkexecUid = std::getenv("PKEXEC_UID");
             pkexecUid && *pkexecUid && getuid() == 0) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(pkexecUid, &end, 10);
    if (*end != '\0') {
      why = "PKEXEC_UID is not a number";
      return std::nullopt;
    }
    uid = static_cast<uid_t>(value);
  } else {
    uid = getuid();
  }

  struct passwd* pw = uid ? getpwuid(*uid) : getpwnam(name.c_str());
  if (!pw) {
    why = "the user " + (uid ? std::to_string(*uid) : name) + " is unknown to the system";
    return std::nullopt;
  }
  AutostartUser user;
  user.uid = pw->pw_uid;
  user.gid = pw->pw_gid;
  user.name = pw->pw_name;
  if (user.uid == getuid()) {
    // Our own user: the environment is theirs and may move the configuration folder.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (config && config[0] == '/') {
      user.configHome = config;
    } else {
      user.configHome = std::string(home && home[0] == '/' ? home : pw->pw_dir) + "/.config";
    }
  } else {
    user.configHome = std::string(pw->pw_dir) + "/.config";
  }
  return user;
}

std::string ProductProgramPath(const std::string& runningProgram, ProductVariant variant) {
  // The running file itself when its name selects this product (it may be a renamed copy).
  if (SelectProductVariant(Utf8ToUtf16(runningProgram)) == variant) return runningProgram;
  return ParentOf(runningProgram) + "/" + ProductWord(variant) + ".exe";
}

FileChange WriteFileIfChanged(const std::string& path, const std::string& text, std::string& why) {
  if (const auto current = ReadWhole(path); current && *current == text) {
    return FileChange::kUnchanged;
  }
  if (!EnsureDirectory(ParentOf(path), why)) return FileChange::kFailed;
  const std::string temp = path + ".new";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    why = "cannot write " + temp + ": " + ErrnoText(errno);
    return FileChange::kFailed;
  }
  fchmod(fd, 0644);  // whatever the umask: readable, writable only by its owner
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = "cannot write " + temp + ": " + ErrnoText(errno);
      close(fd);
      unlink(temp.c_str());
      return FileChange::kFailed;
    }
    done += static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0 || close(fd) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
    why = "cannot write " + path + ": " + ErrnoText(errno);
    unlink(temp.c_str());
    return FileChange::kFailed;
  }
  return FileChange::kWritten;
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
    if (initgroups(user.name.c_str(), user.gid) != 0 || setgid(user.gid) != 0 ||
        setuid(user.uid) != 0) {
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

std::vector<AttachedBox> BoxesAmong(const std::vector<AttachedUsbDevice>& devices) {
  std::vector<AttachedBox> boxes;
  for (const AttachedUsbDevice& device : devices) {
    for (ProductVariant variant : kProducts) {
      const Guid& wanted = ProfileOf(variant).deviceInterfaceGuid;
      if (std::any_of(device.guids.begin(), device.guids.end(),
                      [&](const InterfaceGuid& g) { return g.guid == wanted; })) {
        boxes.push_back({variant, device.vendorId, device.productId, device.name});
      }
    }
  }
  return boxes;
}

int RunSetup(const std::string& rulesDir, const std::string& runningProgram,
             const std::string& programName) {
  // Without root neither the system's rule folder nor every device's descriptors are open to
  // us: say so at once rather than "no box".
  if (geteuid() != 0 && rulesDir == kDefaultUdevRulesDir) {
    std::fprintf(stderr, "%s: --setup needs root: run sudo %s --setup (or pkexec %s --setup)\n",
                 programName.c_str(), programName.c_str(), programName.c_str());
    return 1;
  }
  std::string error;
  const std::vector<AttachedUsbDevice> devices = ListAttachedUsbDevices(&error);
  if (!error.empty()) {
    std::fprintf(stderr, "%s: cannot list the USB devices: %s\n", programName.c_str(),
                 error.c_str());
    return 1;
  }
  // Devices that could not be asked might be a box: say so, so that "no box" is never a guess.
  for (const AttachedUsbDevice& device : devices) {
    if (device.problem == DeviceProblem::kNone || !device.guids.empty()) continue;
    const char* why = device.problem == DeviceProblem::kBusy           ? "another program holds it"
                      : device.problem == DeviceProblem::kNoPermission ? "it may not be opened"
                      : device.problem == DeviceProblem::kUnanswered   ? "it did not answer"
                                                                       : "asking it failed";
    std::printf("Could not ask the USB device %s (%s:%s) whether it is a switch box: %s.\n",
                device.name.c_str(), Hex4(device.vendorId).c_str(), Hex4(device.productId).c_str(),
                why);
  }
  const std::vector<AttachedBox> found = BoxesAmong(devices);
  if (found.empty()) {
    std::printf(
        "No switch box is attached (none names the Dravmino or the Korvelanix GUID). Plug the "
        "box in and run %s --setup again. Nothing was changed.\n",
        programName.c_str());
    return 1;
  }
  for (const AttachedBox& box : found) {
    std::printf("Found a %s box, USB id %s:%s, at %s.\n",
                box.variant == ProductVariant::Korvelanix ? "Korvelanix" : "Dravmino",
                Hex4(box.vendorId).c_str(), Hex4(box.productId).c_str(), box.name.c_str());
  }

  const std::string rulePath = rulesDir + "/" + kUdevRuleFileName;
  std::vector<AttachedBox> all = BoxesInRuleText(ReadWhole(rulePath).value_or(""));
  all.insert(all.end(), found.begin(), found.end());
  std::string why;
  int status = 0;
  switch (WriteFileIfChanged(rulePath, UdevRuleText(all), why)) {
    case FileChange::kFailed:
      std::fprintf(stderr, "%s: %s\n", programName.c_str(), why.c_str());
      if (geteuid() != 0) {
        std::fprintf(stderr, "%s: run it as root: sudo %s --setup (or pkexec)\n",
                     programName.c_str(), programName.c_str());
      }
      return 1;
    case FileChange::kUnchanged:
      std::printf(
          "The udev rule %s already lets the user at the seat open these boxes; "
          "nothing changed.\n",
          rulePath.c_str());
      break;
    default: {
      std::printf("Wrote the udev rule %s: the user at the seat may open the %s box (uaccess).\n",
                  rulePath.c_str(), ProductsText(found).c_str());
      for (const std::vector<std::string>& command : UdevadmCommands(found)) {
        std::string line;
        for (const std::string& arg : command) line += (line.empty() ? "" : " ") + arg;
        if (RunProgram(command) == 0) {
          std::printf("Ran %s.\n", line.c_str());
        } else {
          std::fprintf(stderr, "%s: %s failed; unplug the box and plug it in again\n",
                       programName.c_str(), line.c_str());
          status = 1;
        }
      }
      break;
    }
  }

  // Autostart: for the product found (both, if boxes of both are attached).
  const std::optional<AutostartUser> user = InvokingUser(why);
  if (!user) {
    std::fprintf(stderr, "%s: login autostart not changed: %s\n", programName.c_str(), why.c_str());
    return 1;
  }
  for (ProductVariant variant : kProducts) {
    if (std::none_of(found.begin(), found.end(),
                     [variant](const auto& b) { return b.variant == variant; })) {
      continue;
    }
    std::string message;
    const FileChange change =
        SetAutostart(*user, variant, ProductProgramPath(runningProgram, variant), true, message);
    std::fprintf(change == FileChange::kFailed ? stderr : stdout, "%s%s\n",
                 change == FileChange::kFailed ? (programName + ": ").c_str() : "",
                 message.c_str());
    if (change == FileChange::kFailed) status = 1;
  }
  return status;
}

int RunAutostart(ProductVariant variant, bool on, const std::string& runningProgram,
                 const std::string& programName) {
  std::string why;
  const std::optional<AutostartUser> user = InvokingUser(why);
  if (!user) {
    std::fprintf(stderr, "%s: %s\n", programName.c_str(), why.c_str());
    return 1;
  }
  std::string message;
  const FileChange change =
      SetAutostart(*user, variant, ProductProgramPath(runningProgram, variant), on, message);
  if (change == FileChange::kFailed) {
    std::fprintf(stderr, "%s: %s\n", programName.c_str(), message.c_str());
    return 1;
  }
  std::printf("%s\n", message.c_str());
  return 0;
}
