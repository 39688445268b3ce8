#pragma once

#include <optional>
#include <string>

#include "platform/linux/setup/SetupFiles.h"

// The set-up's own files in a udev rules folder (/etc/udev/rules.d, or --udev-rules-dir): read,
// written whole and removed. The set-up runs as root, and the folder may be one that a user
// named, so nothing here follows a link or waits on a FIFO: the folder is opened once without
// following a link (O_DIRECTORY | O_NOFOLLOW) and each file relative to it (openat with
// O_NOFOLLOW and O_NONBLOCK, then fstat), and only a regular file with one name is read. As
// root, the folder and the file must be root's and writable by nobody else; a user's folder,
// or a folder a user may write to, is refused before anything in it is looked at. Run by a user
// (a packager's tree, a test), the files are that user's own and only the link and file-type
// checks apply.
//
// Called on the command's thread; each call blocks on the file system. `why` says what was
// refused or failed, naming the path.

// What was read: the file's text, nothing when there is no such file (`why` empty), or nothing
// with `why` set when it was refused or could not be read.
std::optional<std::string> ReadRuleFile(const std::string& dir, const std::string& name,
                                        std::string& why);

// Writes `text` as `name` (mode 0644) unless the file holds it already: a temporary file made
// anew beside it (O_CREAT | O_EXCL), then a rename. Creates `dir` (mode 0755) when it is
// missing and its parent exists.
FileChange WriteRuleFile(const std::string& dir, const std::string& name, const std::string& text,
                         std::string& why);

// Removes `name`: kRemoved, kUnchanged when there was no such file, or kFailed.
FileChange RemoveRuleFile(const std::string& dir, const std::string& name, std::string& why);
