#include "platform/linux/entry/EndGuard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int kPipeFd = 3;

[[noreturn]] void Guard(int pipeEnd, const std::string& blockPath) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, SIG_IGN);
  // Only the pipe stays: the instance lock's descriptor above all, which would otherwise keep
  // the lock held after the program's end.
  if (pipeEnd != kPipeFd) {
    dup2(pipeEnd, kPipeFd);
    close(pipeEnd);
  }
  close_range(kPipeFd + 1, ~0U, 0);
  char byte = 0;
  ssize_t got = 0;
  do {
    got = read(kPipeFd, &byte, 1);
  } while (got > 0 || (got < 0 && errno == EINTR));
  // At once: a next instance can take the lock only now, and needs far longer to start than
  // this takes. Not through the lock: taking it even for a moment could turn that instance
  // away as a second one.
  const int block = open(blockPath.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  struct stat status {};
  // Only the user's own plain file, as the program uses no other: another user's object under
  // the name stays as it is.
  if (block >= 0 && fstat(block, &status) == 0 && S_ISREG(status.st_mode) &&
      status.st_uid == getuid()) {
    static const char kZeros[8] = {};
    [[maybe_unused]] const ssize_t written = pwrite(block, kZeros, sizeof kZeros, 0);
  }
  if (block >= 0) close(block);
  _exit(0);
}

}  // namespace

void StartEndGuard(const std::string& blockPath) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[1]);
    Guard(ends[0], blockPath);
  }
  // The program keeps the writing end open for its whole life; the guard reads the other.
  close(ends[0]);
  if (pid < 0) close(ends[1]);
}
