#pragma once

#include <optional>
#include <string>

// The file steps of the set-up commands: reading a whole file, making a folder, and writing a
// file whole and only when its text changes. Used on the thread that runs the command; each
// call blocks on the file system.

enum class FileChange { kUnchanged, kWritten, kRemoved, kFailed };

// The file's bytes; nothing when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Creates `dir` (mode 0755) unless it exists as a folder; `why` says what went wrong.
bool EnsureDirectory(const std::string& dir, std::string& why);

// The folder part of a path ("." for a bare name, "/" for a name in the root).
std::string ParentOf(const std::string& path);

// Writes `text` to `path` (mode 0644) unless the file holds it already; through a temporary
// file and a rename, so a reader never sees half a file. The temporary file is never opened
// through a link.
FileChange WriteFileIfChanged(const std::string& path, const std::string& text, std::string& why);

// The system's text for an errno value.
std::string ErrnoText(int error);
