/*
 * Picks the user's runtime folder, opens it and checks that it is a folder of this user which no
 * one else can write to. Open keeps the descriptor only when each check passes; otherwise it
 * returns an object holding the problem, which Describe turns into a sentence for the user. The
 * object owns the descriptor, hands it on when moved and closes it when destroyed.
 */
#include "platform/linux/RuntimeDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// A relative value counts as unset: "run/me" leads to the fallback, "/run/user/1000" is used.
const char* XdgRuntimeDir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  return xdg != nullptr && xdg[0] == '/' ? xdg : nullptr;
}

}  // namespace

std::string RuntimeDirectory::SelectedPath() {
  if (const char* xdg = XdgRuntimeDir()) return xdg;
  // The user id keeps users apart in the shared folder: uid 1000 gets /tmp/ksw-1000.
  return "/tmp/ksw-" + std::to_string(geteuid());
}

bool RuntimeDirectory::IsFallback() { return XdgRuntimeDir() == nullptr; }

RuntimeDirectory RuntimeDirectory::Open(bool create) {
  RuntimeDirectory dir(SelectedPath(), IsFallback());
  // Only the fallback is ever created. A folder that already exists is no error here, because the
  // checks after the open decide whether it can be used.
  if (dir.fallback_ && create && mkdir(dir.path_.c_str(), 0700) != 0 && errno != EEXIST) {
    dir.problem_ = Problem::kOther;
    dir.error_ = errno;
    return dir;
  }
  // The session's own folder is taken as the environment names it (it may be a link); the
  // fallback, in a folder every user can write to, must be the folder itself.
  const int fd = open(dir.path_.c_str(),
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC | (dir.fallback_ ? O_NOFOLLOW : 0));
  if (fd < 0) {
    dir.error_ = errno;
    // A plain file, or a link refused by O_NOFOLLOW, ends in ENOTDIR or ELOOP, so both give the
    // same answer.
    dir.problem_ = errno == ENOENT                        ? Problem::kMissing
                   : (errno == ENOTDIR || errno == ELOOP) ? Problem::kNotADirectory
                                                          : Problem::kOther;
    return dir;
  }
  struct stat info {};
  // Asks the open descriptor, not the path, so the folder checked is the one that will be used
  // even if the path is replaced meanwhile.
  if (fstat(fd, &info) != 0) {
    dir.error_ = errno;
    dir.problem_ = Problem::kOther;
  } else if (!S_ISDIR(info.st_mode)) {
    dir.problem_ = Problem::kNotADirectory;
  } else if (info.st_uid != geteuid()) {
    dir.problem_ = Problem::kForeignOwner;
    dir.ownerUid_ = info.st_uid;
  } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    dir.problem_ = Problem::kOpenToOthers;
  }
  if (dir.problem_ != Problem::kNone) {
    close(fd);
    return dir;
  }
  dir.fd_ = fd;
  return dir;
}

RuntimeDirectory::RuntimeDirectory(RuntimeDirectory&& other) noexcept
    : fd_(other.fd_),
      path_(std::move(other.path_)),
      fallback_(other.fallback_),
      problem_(other.problem_),
      error_(other.error_),
      ownerUid_(other.ownerUid_) {
  // The source gives up the descriptor, or both destructors would close it.
  other.fd_ = -1;
}

RuntimeDirectory::~RuntimeDirectory() {
  if (fd_ >= 0) close(fd_);
}

std::string RuntimeDirectory::Describe() const {
  const std::string where = (fallback_ ? "the folder " : "the folder $XDG_RUNTIME_DIR ") + path_;
  switch (problem_) {
    case Problem::kNone:
      return {};
    case Problem::kMissing:
      return where + " does not exist; " +
             (fallback_ ? std::string("start the program once to make it")
                        : std::string("create it with mode 0700 or unset XDG_RUNTIME_DIR"));
    case Problem::kNotADirectory:
      return where + " is not a folder (a file or a link stands in its place); remove it";
    case Problem::kForeignOwner:
      return where + " belongs to uid " + std::to_string(ownerUid_) +
             ", not to this user; remove it, or set XDG_RUNTIME_DIR to a folder of your own";
    case Problem::kOpenToOthers:
      return where + " can be written by other users; make it private: chmod 700 " + path_;
    case Problem::kOther:
      break;
  }
  // Only kOther reaches this line, the case whose cause is known just by the saved errno.
  return where + " cannot be used: " + std::strerror(error_);
}
