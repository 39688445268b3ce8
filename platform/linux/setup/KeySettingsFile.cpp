/*
 * Settles on one settings path when the object is made, then moves text to and from it, so a later
 * change to the environment does not move the file. Reading is capped by the caller and tells a
 * missing file from one that failed; writing goes through WriteFileIfChanged, which leaves a file
 * with the same text alone.
 */
#include "platform/linux/setup/KeySettingsFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/linux/setup/SetupFiles.h"

KeySettingsFile::KeySettingsFile(const std::string& product)
    : m_path(ConfigHome() + "/" + FileName(product)) {}

std::string KeySettingsFile::ConfigHome() {
  // Only an absolute path counts. An empty or relative value falls through to the next source, so
  // the working directory never decides where the settings are.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
    return config;
  }
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    return std::string(home) + "/.config";
  }
  const struct passwd* pw = getpwuid(getuid());
  return std::string(pw && pw->pw_dir ? pw->pw_dir : "") + "/.config";
}

std::string KeySettingsFile::FileName(const std::string& product) { return product + "-keys.conf"; }

KeySettingsStore::ReadResult KeySettingsFile::Read(std::size_t maxBytes, std::string& text,
                                                   std::string& whyNot) {
  // Non-blocking: a fifo in the file's place must not hang the program.
  const int fd = open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return ReadResult::kMissing;
    whyNot = "cannot read it: " + ErrnoText(errno);
    return ReadResult::kFailed;
  }
  text.clear();
  char buffer[1024];
  while (text.size() <= maxBytes) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      whyNot = "cannot read it: " + ErrnoText(errno);
      close(fd);
      return ReadResult::kFailed;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  // One byte over the limit is kept, so the caller can tell "too long" from "exactly full": with
  // maxBytes 1000, a first read of 1024 bytes ends the loop and is cut to 1001.
  if (text.size() > maxBytes + 1) text.resize(maxBytes + 1);
  return ReadResult::kRead;
}

bool KeySettingsFile::Write(const std::string& text, std::string& whyNot) {
  return WriteFileIfChanged(m_path, text, whyNot) != FileChange::kFailed;
}
