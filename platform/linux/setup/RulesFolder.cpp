/*
 * Reads, replaces and removes a rule file in a folder, reporting failures as text in `why`. The
 * public functions first get a descriptor from OpenFolder, then reach the file by name relative to
 * it, so a path swapped afterwards does not redirect the work. For an effective root user the path
 * is checked before opening and the opened folder again after it. Writing calls ReadIn first, to
 * skip an unchanged file and refuse one it will not read, then uses a temporary name and a rename.
 */
#include "platform/linux/setup/RulesFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "platform/linux/system/FileDescriptor.h"

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Four octal digits keep the sticky and set-id bits in view: a sticky folder open to everyone
// reads as mode 1777, an ordinary one as 0755.
std::string OwnerAndMode(const struct stat& st) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return "owner " + std::to_string(st.st_uid) + ", mode " + mode;
}

bool WritableByOthers(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// As root, every folder on the way to `dir` must be root's, and writable by nobody else unless
// it is sticky (as /tmp is: others cannot move what root put there), and every link on the way
// root's: then no user can have put a link or a folder of theirs in the path. The first
// missing component ends the walk (only `dir` itself is ever created).
bool PathIsRoots(const std::string& dir, std::string& why) {
  std::string path = dir;
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
      why = "cannot tell where " + dir + " is: " + ErrnoText(errno);
      return false;
    }
    path = std::string(cwd) + "/" + path;
  }
  // Each prefix in turn: "/", "/home", "/home/u", ...
  std::string prefix = "/";
  // `at` is the start of the next component, and 0 stands for the root itself. For /etc//udev/ the
  // prefixes looked at are /, /etc and /etc/udev; repeated and trailing slashes are skipped.
  for (std::size_t at = 0; at < path.size();) {
    if (at > 0) {
      std::size_t end = path.find('/', at);
      if (end == std::string::npos) end = path.size();
      const std::string part = path.substr(at, end - at);
      at = end;
      prefix += (prefix.size() > 1 ? "/" : "") + part;
    }
    at = path.find_first_not_of('/', at);
    const bool last = at == std::string::npos;
    struct stat st {};
    if (lstat(prefix.c_str(), &st) != 0) {
      if (errno == ENOENT) return true;
      why = "cannot look at " + prefix + ": " + ErrnoText(errno);
      return false;
    }
    // The sticky bit excuses only folders on the way, not the one the rule is written to:
    // /tmp/rules can pass through a sticky /tmp, but /tmp itself as `dir` is refused.
    const bool sticky = !last && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
    // Links are exempt from the mode test because Linux shows them as mode 0777 whatever folder
    // they are in; their owner is still checked.
    if (st.st_uid != 0 || (!S_ISLNK(st.st_mode) && WritableByOthers(st) && !sticky)) {
      why = prefix + " is not root's alone (" + OwnerAndMode(st) +
            "); as root the set-up writes only into a folder that root alone may change, on a "
            "path that root alone may change";
      return false;
    }
    if (last) break;
  }
  return true;
}

// The folder, opened without following a link; -1 with `why`, or -1 with `missing` when it
// does not exist and `create` is false.
int OpenFolder(const std::string& dir, bool create, bool& missing, std::string& why) {
  missing = false;
  if (geteuid() == 0 && !PathIsRoots(dir, why)) return -1;
  FileDescriptor fd(open(dir.c_str(), kFolderFlags));
  if (fd.Get() < 0 && errno == ENOENT) {
    if (!create) {
      missing = true;
      return -1;
    }
    // EEXIST is no failure: another process may have made the folder since the first open, and the
    // second open decides whether it will do. Only the last component is made, so a missing parent
    // is an error.
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
      why = "cannot create " + dir + ": " + ErrnoText(errno);
      return -1;
    }
    fd.Reset(open(dir.c_str(), kFolderFlags));
  }
  if (fd.Get() < 0) {
    why = errno == ENOTDIR || errno == ELOOP
              ? dir + " is not a folder (a link or another file); nothing was written there"
              : "cannot open " + dir + ": " + ErrnoText(errno);
    return -1;
  }
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0) {
    why = "cannot look at " + dir + ": " + ErrnoText(errno);
    return -1;
  }
  // Looks at the descriptor, so it judges the folder actually opened, even if the name changed
  // hands after PathIsRoots.
  if (geteuid() == 0 && (st.st_uid != 0 || WritableByOthers(st))) {
    why = dir + " is not root's alone (" + OwnerAndMode(st) +
          "); as root the set-up writes only into a folder that root alone may change";
    return -1;
  }
  return fd.Release();
}

// Reads `name` in the open folder: as ReadRuleFile says.
std::optional<std::string> ReadIn(int folder, const std::string& path, const std::string& name,
                                  std::string& why) {
  // Nothing with an empty `why` means the file does not exist; a refusal or a failed read fills
  // `why`. WriteRuleFile relies on this difference to tell a new file from one it must leave
  // alone.
  why.clear();
  // O_NONBLOCK: opening a FIFO returns at once, and fstat then refuses it.
  FileDescriptor fd(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.Get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    why = errno == ELOOP ? path + " is a link; nothing was read through it"
                         : "cannot read " + path + ": " + ErrnoText(errno);
    return std::nullopt;
  }
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0) {
    why = "cannot look at " + path + ": " + ErrnoText(errno);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    why = path + " is not a plain file of one name (a FIFO, a device, a folder or a hard " +
          "link); nothing was read from it";
    return std::nullopt;
  }
  if (geteuid() == 0 && (st.st_uid != 0 || WritableByOthers(st))) {
    why = path + " is not root's alone (" + OwnerAndMode(st) + "); nothing was read from it";
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  while (true) {
    const ssize_t n = read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = "cannot read " + path + ": " + ErrnoText(errno);
      return std::nullopt;
    }
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::optional<std::string> ReadRuleFile(const std::string& dir, const std::string& name,
                                        std::string& why) {
  why.clear();
  bool missing = false;
  // A missing folder leaves `why` empty, so to the caller it reads the same as a missing file.
  const FileDescriptor folder(OpenFolder(dir, false, missing, why));
  if (folder.Get() < 0) return std::nullopt;
  return ReadIn(folder.Get(), dir + "/" + name, name, why);
}

FileChange WriteRuleFile(const std::string& dir, const std::string& name, const std::string& text,
                         std::string& why) {
  bool missing = false;
  const FileDescriptor folder(OpenFolder(dir, true, missing, why));
  if (folder.Get() < 0) return FileChange::kFailed;
  const std::string path = dir + "/" + name;
  const std::optional<std::string> current = ReadIn(folder.Get(), path, name, why);
  if (!why.empty()) return FileChange::kFailed;
  // A missing file does not equal `text`, even when that is empty, so it still gets written.
  if (current == text) return FileChange::kUnchanged;
  const std::string temp = name + ".new";
  const std::string tempPath = dir + "/" + temp;
  // Whatever an earlier write cut short left there goes; the file is made anew.
  if (unlinkat(folder.Get(), temp.c_str(), 0) != 0 && errno != ENOENT) {
    why = "cannot remove " + tempPath + ": " + ErrnoText(errno);
    return FileChange::kFailed;
  }
  // Made in the same folder so that the rename stays within one file system and replaces the old
  // rule in one step: a reader finds the old text or the new, not a part. O_EXCL makes this fail
  // if the name has come back since the unlink.
  FileDescriptor fd(openat(folder.Get(), temp.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.Get() < 0) {
    why = "cannot write " + tempPath + ": " + ErrnoText(errno);
    return FileChange::kFailed;
  }
  // The mode given to openat is cut by the umask: 0644 under umask 077 would become 0600.
  fchmod(fd.Get(), 0644);  // whatever the umask
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd.Get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = "cannot write " + tempPath + ": " + ErrnoText(errno);
      unlinkat(folder.Get(), temp.c_str(), 0);
      return FileChange::kFailed;
    }
    done += static_cast<std::size_t>(n);
  }
  // The order matters: the content is flushed before the name points to it, so that a crash does
  // not leave a half-written rule under the final name. Release gives up ownership, so the
  // descriptor is not closed a second time. On failure `why` is built before the clean-up, which
  // may change errno.
  if (fsync(fd.Get()) != 0 || close(fd.Release()) != 0 ||
      renameat(folder.Get(), temp.c_str(), folder.Get(), name.c_str()) != 0) {
    why = "cannot write " + path + ": " + ErrnoText(errno);
    unlinkat(folder.Get(), temp.c_str(), 0);
    return FileChange::kFailed;
  }
  return FileChange::kWritten;
}

FileChange RemoveRuleFile(const std::string& dir, const std::string& name, std::string& why) {
  bool missing = false;
  const FileDescriptor folder(OpenFolder(dir, false, missing, why));
  if (folder.Get() < 0) return missing ? FileChange::kUnchanged : FileChange::kFailed;
  // Removes the name itself, so a link goes and its target stays; the content is not looked at.
  if (unlinkat(folder.Get(), name.c_str(), 0) == 0) return FileChange::kRemoved;
  if (errno == ENOENT) return FileChange::kUnchanged;
  why = "cannot remove " + dir + "/" + name + ": " + ErrnoText(errno);
  return FileChange::kFailed;
}
