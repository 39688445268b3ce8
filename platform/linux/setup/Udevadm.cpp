/*
 * Finds udevadm at a fixed path, runs it as a child process and folds the outcome into one number.
 */
#include "platform/linux/setup/Udevadm.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

std::string UdevadmPath() {
  for (const char* path : {"/usr/bin/udevadm", "/bin/udevadm"}) {
    struct stat st {};
    if (stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0) return path;
  }
  return {};
}

int RunUdevadm(const std::vector<std::string>& args) {
  const std::string path = UdevadmPath();
  if (path.empty()) return -1;
  // The pointers borrow from `path` and `args`, which both outlive the call; execve needs the
  // closing null.
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  char pathVariable[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char locale[] = "LC_ALL=C";
  char* environment[] = {pathVariable, locale, nullptr};
  // Buffered output goes out first, so it appears before the child's.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    execve(argv[0], argv.data(), environment);
    // Reached only when execve fails; the caller then sees 127, not -1.
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
