/*
 * Gives the user at the seat access to /dev/uinput through a udev rule file, and takes it back.
 * Granting compares the file with the wanted text, asks on a terminal if need be, writes the file
 * and then has udevadm reload and trigger; revoking removes the file and ends in the same two
 * udevadm runs. The file changes before udev is told, so an exit status of 1 can also mean that
 * the file is changed but not yet applied.
 */
#include "platform/linux/setup/UinputRule.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/linux/setup/RulesFolder.h"
#include "platform/linux/setup/Udevadm.h"

// GrantUinputAccess compares the file with this text byte for byte, so a change to even the
// comment lines makes an existing file count as different and be written again.
std::string UinputRuleText() {
  return "# Written by the switch box utility's set-up (--setup --keys): the user at the seat may\n"
         "# open /dev/uinput, so that the switches can act as keys and mouse buttons. Every\n"
         "# program of that user can then send input. Remove this file to take it back.\n"
         "KERNEL==\"uinput\", SUBSYSTEM==\"misc\", OPTIONS+=\"static_node=uinput\", "
         "TAG+=\"uaccess\"\n";
}

std::vector<std::string> UinputTriggerCommand() {
  return {"trigger", "--action=change", "--subsystem-match=misc", "--sysname-match=uinput"};
}

namespace {

// Has udev read its rules again and apply them to /dev/uinput; says what ran. 0 or 1.
int ApplyUinputRules(const std::string& programName) {
  const std::string udevadm = UdevadmPath();
  if (udevadm.empty()) {
    std::fprintf(stderr, "%s: no udevadm in /usr/bin or /bin; the change applies after a restart\n",
                 programName.c_str());
    return 1;
  }
  int status = 0;
  // Reload comes first, so that the trigger is handled with the new rules. A failed reload does
  // not stop the trigger; `status` keeps the failure.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"control", "--reload"}, UinputTriggerCommand()}) {
    std::string line = udevadm;
    for (const std::string& arg : args) line += " " + arg;
    if (RunUdevadm(args) == 0) {
      std::printf("Ran %s.\n", line.c_str());
    } else {
      std::fprintf(stderr, "%s: %s failed; the change applies after a restart\n",
                   programName.c_str(), line.c_str());
      status = 1;
    }
  }
  return status;
}

}  // namespace

int GrantUinputAccess(const std::string& rulesDir, const std::string& programName, bool yes) {
  const std::string path = rulesDir + "/" + kUinputRuleFileName;
  const std::string text = UinputRuleText();
  std::string why;
  // A missing file gives nullopt with `why` empty; that never equals the text, so the code goes on
  // to the write.
  const std::optional<std::string> current = ReadRuleFile(rulesDir, kUinputRuleFileName, why);
  if (!why.empty()) {
    std::fprintf(stderr, "%s: %s\n", programName.c_str(), why.c_str());
    return 1;
  }
  if (current == text) {
    std::printf("The udev rule %s already lets the user at the seat send input; nothing changed.\n",
                path.c_str());
    return 0;
  }
  // Input that is not a terminal, such as a pipe, gets no question and the rule is written.
  if (!yes && isatty(STDIN_FILENO)) {
    std::printf(
        "Let the user at the seat open /dev/uinput (%s)? Every program of that user can then "
        "type and click. [y/N] ",
        path.c_str());
    std::fflush(stdout);
    char answer[16] = {};
    const bool got = std::fgets(answer, sizeof answer, stdin) != nullptr;
    // "yes" and its line break become "yes"; end of input or a bare Enter counts as no.
    const std::string word(answer, std::strcspn(answer, "\r\n"));
    if (!got || (word != "y" && word != "Y" && word != "yes" && word != "Yes")) {
      std::printf("/dev/uinput was left as it was.\n");
      return 1;
    }
  }
  if (WriteRuleFile(rulesDir, kUinputRuleFileName, text, why) == FileChange::kFailed) {
    std::fprintf(stderr, "%s: %s\n", programName.c_str(), why.c_str());
    return 1;
  }
  std::printf(
      "Wrote the udev rule %s: the user at the seat may send keys and clicks through "
      "/dev/uinput (uaccess); every program of that user can.\n",
      path.c_str());
  return ApplyUinputRules(programName);
}

int RevokeUinputAccess(const std::string& rulesDir, const std::string& programName) {
  const std::string path = rulesDir + "/" + kUinputRuleFileName;
  std::string why;
  switch (RemoveRuleFile(rulesDir, kUinputRuleFileName, why)) {
    case FileChange::kFailed:
      std::fprintf(stderr, "%s: %s\n", programName.c_str(), why.c_str());
      return 1;
    case FileChange::kUnchanged:
      std::printf(
          "There is no udev rule %s; /dev/uinput was not opened by the set-up and "
          "nothing changed.\n",
          path.c_str());
      return 0;
    // By RemoveRuleFile's contract only kRemoved is left here.
    default:
      break;
  }
  std::printf(
      "Removed the udev rule %s: /dev/uinput is no longer opened to the user at the seat "
      "(access that a logged-in user was given lasts until the machine restarts).\n",
      path.c_str());
  return ApplyUinputRules(programName);
}
