// A library preloaded into the program under test (LD_PRELOAD): it passes setenv, unsetenv,
// putenv and clearenv on to the C library, and writes one line to stderr for each call made
// while the process has more than one thread. Changing the environment while another thread
// may read it (getenv is not safe against it) is the fault it shows.
#include <dirent.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

int ThreadCount() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  int count = 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

void Note(const char* call, const char* name) {
  const int threads = ThreadCount();
  if (threads <= 1) return;
  char line[256];
  const int length =
      std::snprintf(line, sizeof line, "environment-watch: %s(%s) while %d threads run\n", call,
                    name != nullptr ? name : "", threads);
  if (length > 0) {
    const ssize_t ignored = write(STDERR_FILENO, line, static_cast<std::size_t>(length));
    (void)ignored;
  }
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// The C library's own declarations (noexcept in C++) are the ones defined here.
extern "C" {

int setenv(const char* name, const char* value, int overwrite) noexcept {
  Note("setenv", name);
  static const auto next = Next<int (*)(const char*, const char*, int)>("setenv");
  return next(name, value, overwrite);
}

int unsetenv(const char* name) noexcept {
  Note("unsetenv", name);
  static const auto next = Next<int (*)(const char*)>("unsetenv");
  return next(name);
}

int putenv(char* assignment) noexcept {
  Note("putenv", assignment);
  static const auto next = Next<int (*)(char*)>("putenv");
  return next(assignment);
}

int clearenv() noexcept {
  Note("clearenv", nullptr);
  static const auto next = Next<int (*)()>("clearenv");
  return next();
}
}
