/*
 * File helpers that WriteFileIfChanged ties together: it compares the old text, makes the parent
 * folder, fills a temporary file beside the target and renames it into place. Until that rename
 * the old file stays as it was, and a failure before it removes the temporary file.
 */
#include "platform/linux/setup/SetupFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string ErrnoText(int error) { return std::strerror(error); }

bool EnsureDirectory(const std::string& dir, std::string& why) {
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    why = dir + " is not a folder";
    return false;
  }
  // EEXIST covers a folder made by someone else between the stat and here. Only the last level is
  // created; its parent must exist.
  if (mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) return true;
  why = "cannot create " + dir + ": " + ErrnoText(errno);
  return false;
}

std::string ParentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

FileChange WriteFileIfChanged(const std::string& path, const std::string& text, std::string& why) {
  // A missing or unreadable file counts as different, so the write goes ahead.
  if (const auto current = ReadWholeFile(path); current && *current == text) {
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
  // write may take fewer bytes than asked, so each round continues at `done`. Empty text skips the
  // loop and leaves an empty file.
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
  // The order matters: the data is flushed to disk before the rename gives it the real name.
  if (fsync(fd) != 0 || close(fd) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
    why = "cannot write " + path + ": " + ErrnoText(errno);
    unlink(temp.c_str());
    return FileChange::kFailed;
  }
  return FileChange::kWritten;
}
