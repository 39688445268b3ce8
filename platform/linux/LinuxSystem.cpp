#include "platform/linux/LinuxSystem.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "platform/linux/TextConvert.h"

std::uint32_t LinuxClock::TickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

namespace {

struct ThreadStart {
  ThreadStarter::Entry entry;
  void* param;
};

void* RunThread(void* raw) {
  const ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  start.entry(start.param);
  return nullptr;
}

}  // namespace

bool LinuxThreadStarter::Start(Entry entry, void* param) {
  auto* start = new (std::nothrow) ThreadStart{entry, param};
  if (start == nullptr) return false;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    delete start;
    return false;
  }
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attributes, RunThread, start);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    delete start;
    return false;
  }
  return true;
}

void StderrDebugOutput::Write(std::u16string_view text) {
  std::string line = Utf16ToUtf8(text);
  line.push_back('\n');
  // One write for the whole line where the system allows it; the lock keeps the lines of two
  // threads apart when it does not.
  static std::mutex lock;
  std::lock_guard guard(lock);
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::u16string LinuxProcessInfo::ModulePath() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    // readlink cuts silently: only a result shorter than the buffer is known to be whole.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      return Utf8ToUtf16(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    if (buffer.size() >= (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
}

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Ours, a directory, and writable by nobody else.
bool IsPrivateDirectory(int dirFd) {
  struct stat info {};
  if (fstat(dirFd, &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The session's own directory is taken as the environment names it. Our fallback lives in a
// shared folder, where someone else may have planted a link in its place: that is refused.
int OpenRuntimeDirectory(const std::string& path, bool fallback) {
  if (fallback && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (fallback ? O_NOFOLLOW : 0));
}

}  // namespace

std::string FlockInstanceLock::RuntimeDirectory() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  return "/tmp/ksw-" + std::to_string(geteuid());
}

std::string FlockInstanceLock::LockFileName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return {};
  for (char16_t c : name) {
    if (c == u'/' || c == u'\0') return {};
  }
  return Utf16ToUtf8(name) + ".lock";
}

InstanceLock::Claim FlockInstanceLock::ClaimName(const char16_t* name) {
  if (name == nullptr) return Claim::kFailed;
  const std::string fileName = LockFileName(name);
  if (fileName.empty()) return Claim::kFailed;

  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  const bool fallback = xdg == nullptr || xdg[0] != '/';
  FileDescriptor dir(OpenRuntimeDirectory(RuntimeDirectory(), fallback));
  if (dir.Get() < 0 || !IsPrivateDirectory(dir.Get())) return Claim::kFailed;

  // Opened relative to the directory that was checked, never through its path again.
  FileDescriptor file(openat(dir.Get(), fileName.c_str(),
                             O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  if (file.Get() < 0) return Claim::kFailed;
  struct stat info {};
  if (fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
    return Claim::kFailed;
  }

  int rc;
  do {
    rc = flock(file.Get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return errno == EWOULDBLOCK ? Claim::kAlreadyClaimed : Claim::kFailed;

  // Kept open for the rest of the process on purpose: closing it would drop the claim.
  file.Release();
  return Claim::kClaimed;
}
