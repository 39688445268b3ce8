#include "platform/linux/setup/AccessSetup.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "platform/linux/setup/Autostart.h"
#include "platform/linux/setup/CommandLine.h"
#include "platform/linux/setup/SetupFiles.h"
#include "platform/linux/setup/UdevRule.h"
#include "platform/linux/usb/UsbIdentification.h"

namespace {

constexpr std::array kProducts{ProductVariant::Dravmino, ProductVariant::Korvelanix};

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
                device.name.c_str(), HexId(device.vendorId).c_str(),
                HexId(device.productId).c_str(), why);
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
                HexId(box.vendorId).c_str(), HexId(box.productId).c_str(), box.name.c_str());
  }

  const std::string rulePath = rulesDir + "/" + kUdevRuleFileName;
  std::vector<AttachedBox> all = BoxesInRuleText(ReadWholeFile(rulePath).value_or(""));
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
