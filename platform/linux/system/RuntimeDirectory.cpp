#include "platform/linux/system/RuntimeDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

const char* XdgRuntimeDir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  return xdg != nullptr && xdg[0] == '/' ? xdg : nullptr;
}

}  // namespace

std::string RuntimeDirectory::SelectedPath() {
  if (const char* xdg = XdgRuntimeDir()) return xdg;
  return "/tmp/ksw-" + std::to_string(geteuid());
}

bool RuntimeDirectory::IsFallback() { return XdgRuntimeDir() == nullptr; }

RuntimeDirectory RuntimeDirectory::Open(bool create) {
  RuntimeDirectory dir(SelectedPath(), IsFallback());
  if (dir.m_fallback && create && mkdir(dir.m_path.c_str(), 0700) != 0 && errno != EEXIST) {
    dir.m_problem = Problem::kOther;
    dir.m_error = errno;
    return dir;
  }
  // The session's own folder is taken as the environment names it (it may be a link); the
  // fallback, in a folder every user can write to, must be the folder itself.
  const int fd = open(dir.m_path.c_str(),
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC | (dir.m_fallback ? O_NOFOLLOW : 0));
  if (fd < 0) {
    dir.m_error = errno;
    dir.m_problem = errno == ENOENT                        ? Problem::kMissing
                    : (errno == ENOTDIR || errno == ELOOP) ? Problem::kNotADirectory
                                                           : Problem::kOther;
    return dir;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    dir.m_error = errno;
    dir.m_problem = Problem::kOther;
  } else if (!S_ISDIR(info.st_mode)) {
    dir.m_problem = Problem::kNotADirectory;
  } else if (info.st_uid != geteuid()) {
    dir.m_problem = Problem::kForeignOwner;
    dir.m_ownerUid = info.st_uid;
  } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    dir.m_problem = Problem::kOpenToOthers;
  }
  if (dir.m_problem != Problem::kNone) {
    close(fd);
    return dir;
  }
  dir.m_fd = fd;
  return dir;
}

RuntimeDirectory::RuntimeDirectory(RuntimeDirectory&& other) noexcept
    : m_fd(other.m_fd),
      m_path(std::move(other.m_path)),
      m_fallback(other.m_fallback),
      m_problem(other.m_problem),
      m_error(other.m_error),
      m_ownerUid(other.m_ownerUid) {
  other.m_fd = -1;
}

RuntimeDirectory::~RuntimeDirectory() {
  if (m_fd >= 0) close(m_fd);
}

std::string RuntimeDirectory::Describe() const {
  const std::string where = (m_fallback ? "the folder " : "the folder $XDG_RUNTIME_DIR ") + m_path;
  switch (m_problem) {
    case Problem::kNone:
      return {};
    case Problem::kMissing:
      return where + " does not exist; " +
             (m_fallback ? std::string("start the program once to make it")
                         : std::string("create it with mode 0700 or unset XDG_RUNTIME_DIR"));
    case Problem::kNotADirectory:
      return where + " is not a folder (a file or a link stands in its place); remove it";
    case Problem::kForeignOwner:
      return where + " belongs to uid " + std::to_string(m_ownerUid) +
             ", not to this user; remove it, or set XDG_RUNTIME_DIR to a folder of your own";
    case Problem::kOpenToOthers:
      return where + " can be written by other users; make it private: chmod 700 " + m_path;
    case Problem::kOther:
      break;
  }
  return where + " cannot be used: " + std::strerror(m_error);
}
