#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/Variant.h"

struct AttachedUsbDevice;

// The one-command set-up of a Linux machine for the switch box: a udev rule that lets the
// user at the seat open exactly the attached boxes (TAG+="uaccess", never a world-writable
// mode), and login autostart for the product found. The decisions are plain functions; the
// few system steps (listing the boxes, writing files, running udevadm) are kept apart.

// A box on the bus that names a product's device-interface GUID.
struct AttachedBox {
  ProductVariant variant;
  std::uint16_t vendorId;
  std::uint16_t productId;
  std::string name = {};  // the kernel's name of the device ("1-2"), for messages
};

// The boxes among the attached USB devices: each device once per product whose GUID it names.
std::vector<AttachedBox> BoxesAmong(const std::vector<AttachedUsbDevice>& devices);

// The name of the rule file that --setup owns.
inline constexpr const char* kUdevRuleFileName = "70-switchbox.rules";

// One rule line per distinct product, vendor and product id, sorted, under a header that says
// who wrote it. The line also names the product's GUID for the program (KSW_INTERFACE_GUID).
std::string UdevRuleText(std::vector<AttachedBox> boxes);

// The boxes named by an existing rule file of ours (lines written by UdevRuleText); lines it
// does not recognise are ignored. A later set-up keeps them, so that setting up a second box
// does not take access from the first.
std::vector<AttachedBox> BoxesInRuleText(const std::string& text);

// The `udevadm trigger` arguments that re-apply the rules to exactly these boxes.
std::vector<std::vector<std::string>> UdevadmCommands(const std::vector<AttachedBox>& boxes);

// ---- autostart ----------------------------------------------------------------------------

// "korvelanix.desktop" or "dravmino.desktop": the launcher's own name, so that the desktop's
// startup settings show the entry under the product's name and a user entry overrides a
// system-wide one of the same name.
std::string AutostartFileName(ProductVariant variant);

// The desktop entry that starts `programPath` at login.
std::string AutostartEntryText(ProductVariant variant, const std::string& programPath);

// The entry that turns a system-wide autostart entry of the same name off for one user.
std::string AutostartHiddenText(ProductVariant variant);

// An argument quoted for a desktop entry's Exec key (and escaped as a string value).
std::string DesktopExecArgument(const std::string& argument);

// The user whose login the autostart belongs to: the one who ran sudo (SUDO_USER) or pkexec
// (PKEXEC_UID), else the one running this process. configHome is their XDG configuration
// folder: from XDG_CONFIG_HOME or HOME when the user is this process's own, else
// <home>/.config from the password database (the environment of sudo is not theirs).
struct AutostartUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  std::string configHome;
};
std::optional<AutostartUser> InvokingUser(std::string& why);

// The path of this product's program: the running program's folder holds both names.
std::string ProductProgramPath(const std::string& runningProgram, ProductVariant variant);

enum class FileChange { kUnchanged, kWritten, kRemoved, kFailed };

// Turns login autostart for `variant` on (an entry that runs `programPath`) or off for `user`.
// When this process is root and the user is not, the files are written by a child process
// running as that user, so they are theirs and no link in their home can redirect a write.
// `message` says what happened, in one line.
FileChange SetAutostart(const AutostartUser& user, ProductVariant variant,
                        const std::string& programPath, bool on, std::string& message);

// Writes `text` to `path` (mode 0644) unless the file holds it already; through a temporary
// file and a rename, so a reader never sees half a file.
FileChange WriteFileIfChanged(const std::string& path, const std::string& text, std::string& why);

// ---- the commands ---------------------------------------------------------------------------

// --setup: the attached devices asked for their GUIDs as the program asks them (as root every
// device can be opened), the rule, udev reloaded for the boxes, autostart for the product found.
// Writes what it did to stdout, problems to stderr. Exit status 0 when everything is in place,
// 1 when no box is attached or a step failed.
int RunSetup(const std::string& rulesDir, const std::string& runningProgram,
             const std::string& programName);

// --autostart on|off for the running user and the product the program's name selects.
int RunAutostart(ProductVariant variant, bool on, const std::string& runningProgram,
                 const std::string& programName);
