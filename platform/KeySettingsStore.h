#pragma once

#include <cstddef>
#include <string>

// The per-user file that holds one product's switch-key settings (its text is read and
// written by input/KeyProfiles.h). Linux: $XDG_CONFIG_HOME/<product>-keys.conf (default
// ~/.config); Windows: %APPDATA%\<product>-keys.conf in the user's own profile.
//
// Called on the user-interface thread of the running program (which reads it at start and
// again when it changes) and by the one-shot commands of the switch settings
// (input/KeysCommand.h). Blocks only for a small local file.
class KeySettingsStore {
 public:
  virtual ~KeySettingsStore() = default;

  // The file's path, for messages.
  virtual std::string Location() const = 0;

  enum class ReadResult {
    kRead,     // `text` holds the file's first `maxBytes` bytes (more when it is longer)
    kMissing,  // there is no file: the defaults apply
    kFailed,   // the file is there but cannot be read; `whyNot` says why in one line
  };
  // Reads at most `maxBytes` + 1 bytes, so that the caller can tell a file that is too long.
  virtual ReadResult Read(std::size_t maxBytes, std::string& text, std::string& whyNot) = 0;

  // Replaces the file with `text` as one step: a reader sees the old file or the new one,
  // whole. Makes the folder when it is missing. False with `whyNot` set when it cannot.
  virtual bool Write(const std::string& text, std::string& whyNot) = 0;
};
