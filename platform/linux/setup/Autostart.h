#pragma once

#include <optional>
#include <string>

#include "app/Variant.h"
#include "platform/linux/setup/InvokingUser.h"
#include "platform/linux/setup/SetupFiles.h"

// Login autostart of a product: the desktop entry in the user's XDG autostart folder, written
// on by --setup and turned on or off by --autostart. The texts are plain functions; the
// writing step runs on the command's thread and blocks on the file system.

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

// The path of this product's program: the running program's folder holds both names.
std::string ProductProgramPath(const std::string& runningProgram, ProductVariant variant);

// Turns login autostart for `variant` on (an entry that runs `programPath`) or off for `user`.
// When this process is root and the user is not, the files are written by a child process
// running as that user, so they are theirs and no link in their home can redirect a write.
// `message` says what happened, in one line.
FileChange SetAutostart(const AutostartUser& user, ProductVariant variant,
                        const std::string& programPath, bool on, std::string& message);
