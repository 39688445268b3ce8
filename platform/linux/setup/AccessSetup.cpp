/*
 * Carries out the command-line set-up that lets the user at the seat open the switch boxes, and
 * turns login autostart on or off. RunSetup handles the uinput request first and then SetUpBoxes,
 * which lists the USB devices, narrows them to acceptable boxes, merges these with the boxes
 * already in the rule file, asks, writes the file, runs udevadm and ends with autostart. Each step
 * reports on the terminal. The result is an exit status, where a later success does not hide an
 * earlier failure.
 */
#include "platform/linux/setup/AccessSetup.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/linux/setup/Autostart.h"
#include "platform/linux/setup/BoxCheck.h"
#include "platform/linux/setup/CommandLine.h"
#include "platform/linux/setup/RulesFolder.h"
#include "platform/linux/setup/Udevadm.h"
#include "platform/linux/setup/UinputRule.h"
#include "platform/linux/setup/UdevRule.h"
#include "platform/linux/usb/UsbIdentification.h"

namespace {

const char* ProductName(ProductVariant variant) { return ProfileOf(variant).productWord; }

// Names each product once, in the order of kAllProducts and not of the boxes. Two boxes of one
// product give just its name; one box of each gives both names joined by " and ".
std::string ProductsText(const std::vector<AttachedBox>& boxes) {
  std::string text;
  for (ProductVariant v : kAllProducts) {
    if (std::any_of(boxes.begin(), boxes.end(), [v](const auto& b) { return b.variant == v; })) {
      if (!text.empty()) text += " and ";
      text += ProductName(v);
    }
  }
  return text;
}

// Asks on the terminal whether to go on; true for "y" or "yes".
bool Confirmed(const std::string& question) {
  std::printf("%s [y/N] ", question.c_str());
  // The question has no line end, so without the flush it could stay in the buffer while the
  // program already waits for the answer.
  std::fflush(stdout);
  char answer[16] = {};
  // End of input counts as no, as does an empty line.
  if (std::fgets(answer, sizeof answer, stdin) == nullptr) return false;
  const std::string word(answer, std::strcspn(answer, "\r\n"));
  return word == "y" || word == "Y" || word == "yes" || word == "Yes";
}

// The boxes that may have a rule: each found device whose other facts fit a box (BoxCheck.h),
// with the interface list for its rule line; one line for each refused device.
std::vector<AttachedBox> AcceptedBoxes(const std::vector<AttachedBox>& found) {
  std::vector<AttachedBox> accepted;
  // A copy of each entry, because the interface list is filled in below and the caller's list is
  // constant.
  for (AttachedBox box : found) {
    const BoxFacts facts = ReadBoxFacts(box.name);
    if (const std::string refusal = BoxRefusal(facts); !refusal.empty()) {
      std::printf(
          "Refused the USB device %s (%s:%s), which names the %s GUID: %s. No rule for it.\n",
          box.name.c_str(), HexId(box.vendorId).c_str(), HexId(box.productId).c_str(),
          ProductName(box.variant), refusal.c_str());
      continue;
    }
    box.interfaces = UsbInterfacesProperty(facts.descriptors).value_or("");
    std::printf("Found a %s box, USB id %s:%s, at %s.\n", ProductName(box.variant),
                HexId(box.vendorId).c_str(), HexId(box.productId).c_str(), box.name.c_str());
    accepted.push_back(std::move(box));
  }
  return accepted;
}

// Turns autostart on for the products of `found`, as SetupRequest says; the exit status.
int AutostartForSetup(const std::vector<AttachedBox>& found, const SetupRequest& request) {
  // InvokingUser has three outcomes: a user, nobody to act for (this flag), or a failure explained
  // in why. The flag is tested first, since there may be no user in that case either.
  bool nobody = false;
  std::string why;
  const std::optional<AutostartUser> user = InvokingUser(nobody, why);
  if (nobody) {
    // The temporary strings behind c_str() live until the whole call has ended, so printf may
    // still read them.
    std::printf(
        "Login autostart was not changed: run as root with no invoking user%s%s, there is no "
        "login to start the program in. Run %s --autostart on as the user who logs in, or run "
        "the set-up through sudo or pkexec.\n",
        why.empty() ? "" : " (", why.empty() ? "" : (why + ")").c_str(),
        request.programName.c_str());
    // Not a failure here: the box rule is the main work of the set-up and stands without
    // autostart. RunAutostart returns 1 in the same situation, because there autostart is all that
    // was asked for.
    return 0;
  }
  if (!user) {
    std::fprintf(stderr, "%s: login autostart not changed: %s\n", request.programName.c_str(),
                 why.c_str());
    return 1;
  }
  // Becomes 1 at the first failed product and stays so, while the remaining products still get
  // their turn.
  int status = 0;
  for (ProductVariant variant : kAllProducts) {
    if (std::none_of(found.begin(), found.end(),
                     [variant](const auto& b) { return b.variant == variant; })) {
      continue;
    }
    std::string message;
    const FileChange change = SetAutostart(
        *user, variant, ProductProgramPath(request.runningProgram, variant), true, message);
    std::fprintf(change == FileChange::kFailed ? stderr : stdout, "%s%s\n",
                 change == FileChange::kFailed ? (request.programName + ": ").c_str() : "",
                 message.c_str());
    if (change == FileChange::kFailed) status = 1;
  }
  return status;
}

// Declared ahead because RunSetup calls it and its body comes later, in the reopened unnamed
// namespace.
int SetUpBoxes(const SetupRequest& request, const std::string& rulesDir);

// What a set-up that writes no box rule says: with --keys the input device's rule may have been
// written just before.
const char* NothingChanged(const SetupRequest& request) {
  return request.uinput ? "The boxes' rule and autostart were not changed."
                        : "Nothing was changed.";
}

}  // namespace

int RunSetup(const SetupRequest& request) {
  const std::string& programName = request.programName;
  const std::string rulesDir =
      request.rulesDir.empty() ? std::string(kDefaultUdevRulesDir) : request.rulesDir;
  // Without root neither the system's rule folder nor every device's descriptors are open to
  // us: say so at once rather than "no box".
  if (geteuid() != 0 && rulesDir == kDefaultUdevRulesDir) {
    // Tested only for the default folder. A set-up with another rules folder goes on without root
    // and learns from the write itself whether it may.
    std::fprintf(stderr, "%s: --setup needs root: run sudo %s --setup (or pkexec %s --setup)\n",
                 programName.c_str(), programName.c_str(), programName.c_str());
    return 1;
  }
  // Revoking ends the run here: no box is looked for, autostart stays as it is, and a --keys given
  // with it has no effect.
  if (request.uinputOff) return RevokeUinputAccess(rulesDir, programName);
  // --keys: the input device, asked for on its own; it does not depend on a box.
  const int uinputStatus =
      request.uinput ? GrantUinputAccess(rulesDir, programName, request.yes) : 0;
  // Runs even when the uinput grant failed, as the two are independent. The larger status wins, so
  // 1 and 0 give 1.
  const int boxStatus = SetUpBoxes(request, rulesDir);
  return std::max(uinputStatus, boxStatus);
}

namespace {

int SetUpBoxes(const SetupRequest& request, const std::string& rulesDir) {
  const std::string& programName = request.programName;
  std::string error;
  const std::vector<AttachedUsbDevice> devices = ListAttachedUsbDevices(&error);
  if (!error.empty()) {
    std::fprintf(stderr, "%s: cannot list the USB devices: %s\n", programName.c_str(),
                 error.c_str());
    return 1;
  }
  // Devices that could not be asked might be a box: say so, so that "no box" is never a guess.
  for (const AttachedUsbDevice& device : devices) {
    // A device that had a problem but still gave its GUIDs is not reported here, since BoxesAmong
    // can judge it by those.
    if (device.problem == DeviceProblem::kNone || !device.guids.empty()) continue;
    const char* why = device.problem == DeviceProblem::kBusy           ? "another program holds it"
                      : device.problem == DeviceProblem::kNoPermission ? "it may not be opened"
                      : device.problem == DeviceProblem::kUnanswered   ? "it did not answer"
                                                                       : "asking it failed";
    std::printf("Could not ask the USB device %s (%s:%s) whether it is a switch box: %s.\n",
                device.name.c_str(), HexId(device.vendorId).c_str(),
                HexId(device.productId).c_str(), why);
  }
  const std::vector<AttachedBox> named = BoxesAmong(devices);
  if (named.empty()) {
    std::printf(
        "No switch box is attached (none names the %s or the %s GUID). Plug the box in and run "
        "%s --setup again. %s\n",
        ProductName(kAllProducts[0]), ProductName(kAllProducts[1]), programName.c_str(),
        NothingChanged(request));
    return 1;
  }
  // Two separate sieves: the GUID names the product, then the device's other facts must fit a box.
  // Only devices that pass both get as far as the rule.
  const std::vector<AttachedBox> found = AcceptedBoxes(named);
  if (found.empty()) {
    std::printf("No device that names a product's GUID looks like a switch box. %s\n",
                NothingChanged(request));
    return 1;
  }

  const std::string rulePath = rulesDir + "/" + kUdevRuleFileName;
  std::string why;
  // The reason in why decides, not the missing value: without a reason the file counts as empty,
  // with one the set-up stops before it could overwrite rules it was unable to read.
  const std::string current = ReadRuleFile(rulesDir, kUdevRuleFileName, why).value_or("");
  if (!why.empty()) {
    std::fprintf(stderr, "%s: %s\n", programName.c_str(), why.c_str());
    return 1;
  }
  int ignored = 0;
  // The boxes of the existing rule come first and the attached ones are added, so setting up a
  // second box does not shut out one that is unplugged at the moment. A box may be in the list
  // twice, once from the file and once as found; UdevRuleText receives it like that.
  std::vector<AttachedBox> all = BoxesInRuleText(current, &ignored);
  all.insert(all.end(), found.begin(), found.end());
  const std::string ruleText = UdevRuleText(all);
  if (ignored > 0) {
    std::printf(
        "%d line(s) of %s that this set-up does not write (a rule that matches the ids "
        "alone) will be dropped; run --setup again with each such box attached.\n",
        ignored, rulePath.c_str());
  }
  // The question is left out with --yes, when standard input is not a terminal, and when the file
  // already holds exactly this text. In each of these cases the run continues as if the answer
  // were yes.
  if (!request.yes && isatty(STDIN_FILENO) && current != ruleText &&
      !Confirmed("Let the user at the seat open the " + ProductsText(found) + " box (" + rulePath +
                 ")?")) {
    std::printf("%s\n", NothingChanged(request));
    return 1;
  }
  int status = 0;
  // An unchanged file skips udevadm but not autostart; a failed write returns before both.
  switch (WriteRuleFile(rulesDir, kUdevRuleFileName, ruleText, why)) {
    case FileChange::kFailed:
      std::fprintf(stderr, "%s: %s\n", programName.c_str(), why.c_str());
      // Reached without root only for a folder other than the default, which RunSetup has already
      // turned away.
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
      const std::string udevadm = UdevadmPath();
      if (udevadm.empty()) {
        std::fprintf(stderr,
                     "%s: no udevadm in /usr/bin or /bin; the rule applies once udev reads it "
                     "and the box is plugged in again\n",
                     programName.c_str());
        // The rule stays written and autostart is still handled; the status only tells the caller
        // that a manual step remains.
        status = 1;
        break;
      }
      // The first element of each command is the program's name. It is left out of the arguments,
      // and the printed line shows the path that was found in its place. A failed command does not
      // keep the following ones from running.
      for (const std::vector<std::string>& command : UdevadmCommands(found)) {
        std::string line = udevadm;
        for (std::size_t i = 1; i < command.size(); ++i) line += " " + command[i];
        if (RunUdevadm({command.begin() + 1, command.end()}) == 0) {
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
  // Autostart: for the products found (both, if boxes of both are attached).
  return std::max(status, AutostartForSetup(found, request));
}

}  // namespace

// Serves one product and both directions, whereas the set-up only turns autostart on. Since
// nothing else was requested, any reason for not changing it gives status 1.
int RunAutostart(ProductVariant variant, bool on, const std::string& runningProgram,
                 const std::string& programName) {
  bool nobody = false;
  std::string why;
  const std::optional<AutostartUser> user = InvokingUser(nobody, why);
  if (nobody) {
    std::fprintf(stderr,
                 "%s: login autostart belongs to a user's login: run --autostart as that user "
                 "(or through sudo), not from a root shell%s%s\n",
                 programName.c_str(), why.empty() ? "" : "; ", why.c_str());
    return 1;
  }
  if (!user) {
    std::fprintf(stderr, "%s: %s\n", programName.c_str(), why.c_str());
    return 1;
  }
  std::string message;
  // The entry is made for the product's own program, whose path is derived from the running one,
  // so either product's program can be used to set the other's autostart.
  const FileChange change =
      SetAutostart(*user, variant, ProductProgramPath(runningProgram, variant), on, message);
  // SetAutostart fills message in both cases; a failure goes to standard error with the program's
  // name in front, anything else to standard output.
  if (change == FileChange::kFailed) {
    std::fprintf(stderr, "%s: %s\n", programName.c_str(), message.c_str());
    return 1;
  }
  std::printf("%s\n", message.c_str());
  return 0;
}
