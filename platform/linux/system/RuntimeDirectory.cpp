/*
 * Chooses the user's runtime folder, opens it and checks it through the open descriptor. FactsNow
 * gathers what the system says, Choose turns that into one path without touching the file system,
 * and Open makes the home fallback if asked, opens the path and lets Judge decide. The choice is
 * made afresh on each call, so a changed environment or a vanished /run/user folder can lead to
 * another path. An object from Open holds a descriptor only when its problem is kNone; otherwise
 * Describe turns the problem into advice.
 */
#include "platform/linux/system/RuntimeDirectory.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The facts of this process and machine now.
RuntimeDirectory::Facts FactsNow() {
  RuntimeDirectory::Facts facts;
  facts.xdgRuntimeDir = std::getenv("XDG_RUNTIME_DIR");
  facts.uid = geteuid();
  // The same test as in Choose, which then looks at nothing else, so the remaining facts may keep
  // their defaults. An empty or relative value falls through to the fallbacks.
  if (facts.xdgRuntimeDir != nullptr && facts.xdgRuntimeDir[0] == '/') return facts;
  struct stat info {};
  const std::string runUser = "/run/user/" + std::to_string(facts.uid);
  // lstat does not follow a link, so a link here is judged as no directory.
  facts.runUserIsOwn = lstat(runUser.c_str(), &info) == 0 &&
                       RuntimeDirectory::Judge(S_ISDIR(info.st_mode), info.st_uid, info.st_mode,
                                               facts.uid) == RuntimeDirectory::Problem::kNone;
  // sysconf gives -1 when there is no fixed limit; 16384 bytes are used then.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
  struct passwd entry {};
  struct passwd* found = nullptr;
  // A missing entry also returns 0, with `found` left null. The entry's strings lie in `buffer`,
  // so the home path is copied out while that still lives.
  if (getpwuid_r(facts.uid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    facts.home = found->pw_dir;
  }
  char host[256] = {};
  // One byte less than the zeroed array is offered, so the name ends in a null even if it is cut.
  if (gethostname(host, sizeof host - 1) == 0) facts.host = host;
  return facts;
}

// Makes `path` a folder of mode 0700 unless something stands there already.
bool MakeFolder(const std::string& path, int& error) {
  // EEXIST counts as success whatever stands there; for the runtime folder, Open finds out
  // afterwards whether it is fit.
  if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
  error = errno;
  return false;
}

}  // namespace

RuntimeDirectory::Choice RuntimeDirectory::Choose(const Facts& facts) {
  if (facts.xdgRuntimeDir != nullptr && facts.xdgRuntimeDir[0] == '/') {
    return {facts.xdgRuntimeDir, Source::kSession};
  }
  if (facts.runUserIsOwn) return {"/run/user/" + std::to_string(facts.uid), Source::kRunUser};
  // A home that is no absolute path, or the root of the tree, is no home of the user's own.
  if (facts.home.size() < 2 || facts.home[0] != '/') return {"", Source::kHome};
  std::string host = facts.host.empty() ? "localhost" : facts.host;
  // A slash would split the folder name into two levels: host "a/b" gives "ksw-a_b".
  for (char& c : host) {
    if (c == '/') c = '_';
  }
  // Home "/home/u/" with host "box" gives "/home/u/.cache/ksw-box".
  std::string home = facts.home;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return {home + "/.cache/ksw-" + host, Source::kHome};
}

RuntimeDirectory::Problem RuntimeDirectory::Judge(bool isDirectory, unsigned owner, unsigned mode,
                                                  unsigned uid) {
  if (!isDirectory) return Problem::kNotADirectory;
  if (owner != uid) return Problem::kForeignOwner;
  // Only write access counts: 0755 & 022 is 0 and passes, while 0770 & 022 is 020 and is refused.
  if ((mode & (S_IWGRP | S_IWOTH)) != 0) return Problem::kOpenToOthers;
  return Problem::kNone;
}

std::string RuntimeDirectory::SelectedPath() { return Choose(FactsNow()).path; }

RuntimeDirectory RuntimeDirectory::Open(bool create) {
  RuntimeDirectory dir(Choose(FactsNow()));
  if (dir.m_path.empty()) {
    dir.m_problem = Problem::kNoHome;
    return dir;
  }
  if (dir.m_source == Source::kHome && create) {
    // mkdir makes one level at a time, so the parent comes first: "/home/u/.cache", then
    // "/home/u/.cache/ksw-box".
    const std::string cache = dir.m_path.substr(0, dir.m_path.rfind('/'));
    if (!MakeFolder(cache, dir.m_error) || !MakeFolder(dir.m_path, dir.m_error)) {
      dir.m_problem = Problem::kOther;
      return dir;
    }
  }
  // The session's own folder is taken as the environment names it (it may be a link); a
  // fallback must be the folder itself.
  const bool fallback = dir.m_source != Source::kSession;
  const int fd =
      open(dir.m_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (fallback ? O_NOFOLLOW : 0));
  if (fd < 0) {
    dir.m_error = errno;
    // For a fallback, O_DIRECTORY and O_NOFOLLOW turn a file or link into ENOTDIR or ELOOP, and
    // both are reported as kNotADirectory.
    dir.m_problem = errno == ENOENT                        ? Problem::kMissing
                    : (errno == ENOTDIR || errno == ELOOP) ? Problem::kNotADirectory
                                                           : Problem::kOther;
    return dir;
  }
  struct stat info {};
  // Asked of the descriptor, so the verdict holds for the folder that is used even if the path is
  // changed meanwhile.
  if (fstat(fd, &info) != 0) {
    dir.m_error = errno;
    dir.m_problem = Problem::kOther;
  } else {
    dir.m_problem = Judge(S_ISDIR(info.st_mode), info.st_uid, info.st_mode, geteuid());
    // Kept for Describe, which names the owner's uid.
    dir.m_ownerUid = info.st_uid;
  }
  if (dir.m_problem != Problem::kNone) {
    // m_fd is still -1 here, so callers can test Fd() alone.
    close(fd);
    return dir;
  }
  dir.m_fd = fd;
  return dir;
}

RuntimeDirectory RuntimeDirectory::Remake() {
  // mkdir's result is not looked at, because Open meets whatever came of it: a missing parent, for
  // one, ends as kMissing again. The home fallback needs no step here, since Open(true) makes it.
  const Choice choice = Choose(FactsNow());
  // Something that stands there already (EEXIST) is judged by Open like any folder.
  if (choice.source == Source::kSession && !choice.path.empty()) mkdir(choice.path.c_str(), 0700);
  return Open(/*create=*/true);
}

RuntimeDirectory::RuntimeDirectory(RuntimeDirectory&& other) noexcept
    : m_fd(other.m_fd),
      m_path(std::move(other.m_path)),
      m_source(other.m_source),
      m_problem(other.m_problem),
      m_error(other.m_error),
      m_ownerUid(other.m_ownerUid) {
  // Otherwise both destructors would close the same number, the second perhaps after it was given
  // to another file.
  other.m_fd = -1;
}

RuntimeDirectory::~RuntimeDirectory() {
  if (m_fd >= 0) close(m_fd);
}

std::string RuntimeDirectory::Describe() const {
  const std::string where =
      (m_source == Source::kSession ? "the folder $XDG_RUNTIME_DIR " : "the folder ") + m_path;
  switch (m_problem) {
    case Problem::kNone:
      return {};
    case Problem::kNoHome:
      return "no runtime folder: XDG_RUNTIME_DIR is not set, /run/user/<uid> is no private "
             "folder of this user, and the user has no home folder; set XDG_RUNTIME_DIR to a "
             "folder of your own (mode 0700)";
    case Problem::kMissing:
      // The advice follows the source: Open never makes the session folder, so the user must,
      // while a run that opens with `create` makes the home fallback.
      return where + " does not exist; " +
             (m_source == Source::kSession
                  ? std::string("create it with mode 0700 or unset XDG_RUNTIME_DIR")
                  : std::string("start the program once to make it"));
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
  // Reached for kOther only, where m_error holds the errno of the call that failed.
  return where + " cannot be used: " + std::strerror(m_error);
}
