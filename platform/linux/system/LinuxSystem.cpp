/*
 * Provides the program's clock, threads, signals, log output, own path and single-instance lock on
 * Linux. The classes share no state with one another, but the lock reports its failures through
 * the log it was given, if there is one. Failures come back as values: a null thread, an empty
 * path, or a claim that failed, which is kept apart from a claim that another holder has. Text is
 * UTF-16 towards the program and is converted to UTF-8 where it meets the system.
 */
#include "platform/linux/system/LinuxSystem.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#include "platform/linux/system/FileDescriptor.h"
#include "platform/linux/system/RuntimeDirectory.h"
#include "platform/linux/system/TextConvert.h"

// Milliseconds cut to 32 bits: 5 s and 250000000 ns give 5250. The count wraps to 0 after
// 4294967296 ms, about 49.7 days, so compare two ticks by their unsigned difference and not by
// size.
std::uint32_t LinuxClock::TickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

namespace {

class PosixThread final : public Threads::Thread {
 public:
  explicit PosixThread(pthread_t thread) : m_thread(thread) {}
  void Join() override { pthread_join(m_thread, nullptr); }

 private:
  pthread_t m_thread;
};

// Carries both arguments through the single pointer that pthread_create passes on. It lives on the
// heap because Start may return before the new thread reads it.
struct ThreadStart {
  Threads::Entry entry;
  void* param;
};

// Owns `raw` from here on. It is copied and freed before the entry runs, so an entry that runs for
// long holds no allocation.
void* RunThread(void* raw) {
  const ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  start.entry(start.param);
  return nullptr;
}

// A signal that resets itself: a Raise before the Wait is kept, several raises before one Wait
// count as one, and a Wait that sees the raise uses it up.
class ConditionSignal final : public Threads::Signal {
 public:
  void Raise() override {
    {
      const std::lock_guard lock(m_mutex);
      m_raised = true;
    }
    m_changed.notify_one();
  }
  bool Wait(std::uint32_t ms) override {
    std::unique_lock lock(m_mutex);
    // steady_clock is CLOCK_MONOTONIC: a change of the wall clock moves no deadline.
    const bool raised =
        m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_raised; });
    m_raised = false;
    return raised;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_raised = false;
};

}  // namespace

std::unique_ptr<Threads::Thread> LinuxThreads::Start(Entry entry, void* param) {
  auto* start = new (std::nothrow) ThreadStart{entry, param};
  if (start == nullptr) return nullptr;
  pthread_t thread;
  // Only a successful create hands `start` to the thread; on failure it is still owned here.
  if (pthread_create(&thread, nullptr, RunThread, start) != 0) {
    delete start;
    return nullptr;
  }
  return std::make_unique<PosixThread>(thread);
}

std::unique_ptr<Threads::Signal> LinuxThreads::MakeSignal() {
  return std::make_unique<ConditionSignal>();
}

StderrDebugOutput::StderrDebugOutput(int fd, std::string programName)
    : m_fd(fd),
      m_programName(programName.empty() ? std::string(program_invocation_short_name)
                                        : std::move(programName)),
      m_journal(IsJournalStream(fd, std::getenv("JOURNAL_STREAM"))) {}

// Compares the "device:inode" pair in the variable with what `fd` really is, because the variable
// is inherited and stays set when the output is redirected to a file. The third field catches
// trailing text: "8:123" converts 2 values and is taken, "8:123x" converts 3 and is refused.
bool StderrDebugOutput::IsJournalStream(int fd, const char* journalStream) {
  if (journalStream == nullptr) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char rest = 0;
  if (std::sscanf(journalStream, "%llu:%llu%c", &device, &inode, &rest) != 2) return false;
  struct stat info {};
  if (fstat(fd, &info) != 0) return false;
  return static_cast<unsigned long long>(info.st_dev) == device &&
         static_cast<unsigned long long>(info.st_ino) == inode;
}

void StderrDebugOutput::Write(std::u16string_view text) { WriteLine(LogPriority::kDebug, text); }

void StderrDebugOutput::WriteLine(LogPriority priority, std::u16string_view text) {
  std::string line;
  if (m_journal) {
    // Appended piece by piece: GCC 12 at -O3 warns falsely on "<" + std::string (-Wrestrict).
    line += '<';
    line += std::to_string(static_cast<int>(priority));
    line += '>';
  }
  line += m_programName;
  line += ": ";
  std::string body = Utf16ToUtf8(text);
  // One line each: a line break inside the text would start a line without the name (and,
  // in the journal, at the default priority).
  for (char& c : body) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!body.empty() && body.back() == ' ') body.pop_back();
  line += body;
  line.push_back('\n');
  // One write for the whole line where the system allows it; the lock keeps the lines of two
  // threads apart when it does not.
  static std::mutex lock;
  std::lock_guard guard(lock);
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(m_fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A failed write drops the rest of the line, since there is nowhere left to report it.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

const char* PermissionsGuidePath() {
#ifdef KSW_PERMISSIONS_GUIDE
  return KSW_PERMISSIONS_GUIDE;
#else
  return "usb-permissions.md";
#endif
}

DeviceLogSettings LinuxDeviceLogSettings(bool verbose) {
  DeviceLogSettings settings;
  settings.mode = verbose ? DeviceLogMode::kEveryAttempt : DeviceLogMode::kChanges;
  settings.permissionHelp = PermissionsGuidePath();
  return settings;
}

std::u16string LinuxProcessInfo::ModulePath() {
  // Starts at 256 bytes and doubles. A path of exactly 256 bytes fills the first buffer, so it is
  // read again with 512; a path that still fills 1 MiB gives an empty result.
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

std::string FlockInstanceLock::RuntimeDirectory() { return ::RuntimeDirectory::SelectedPath(); }

// Gives "name.lock", or an empty string for a name that could lead out of the folder. A NUL is
// refused because openat would stop reading the name there and lose the ending.
std::string FlockInstanceLock::LockFileName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return {};
  for (char16_t c : name) {
    if (c == u'/' || c == u'\0') return {};
  }
  return Utf16ToUtf8(name) + ".lock";
}

InstanceLock::Claim FlockInstanceLock::Fail(const std::string& why) {
  if (m_log != nullptr) {
    m_log->WriteLine(LogPriority::kWarning,
                     Utf8ToUtf16("the single-instance lock cannot be taken: " + why +
                                 ". This copy runs anyway, so a second copy may start as well"));
  }
  return Claim::kFailed;
}

// Checks the folder, then the opened file, and only then takes the lock; each early return closes
// the file through FileDescriptor. The lock belongs to this opening of the file, so a second claim
// of the same name gives kAlreadyClaimed even within one process. The kernel drops the lock when
// the process ends, so a lock file left behind blocks nobody.
InstanceLock::Claim FlockInstanceLock::ClaimName(const char16_t* name) {
  if (name == nullptr) return Claim::kFailed;
  const std::string fileName = LockFileName(name);
  if (fileName.empty()) return Fail("the lock name is no plain file name");

  const ::RuntimeDirectory dir = ::RuntimeDirectory::Open(/*create=*/true);
  if (dir.Fd() < 0) return Fail(dir.Describe());

  // Opened relative to the folder that was checked, never through its path again.
  const std::string path = dir.Path() + "/" + fileName;
  // O_CLOEXEC keeps the descriptor out of programs started from here, which would otherwise hold
  // the lock after this process has ended.
  FileDescriptor file(openat(dir.Fd(), fileName.c_str(),
                             O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  if (file.Get() < 0) {
    if (errno == ELOOP) return Fail(path + " is a link; remove it");
    return Fail("the lock file " + path + " cannot be opened (" + std::strerror(errno) +
                "); remove it");
  }
  struct stat info {};
  if (fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
    return Fail(path + " is not a plain file of this user; remove it");
  }

  int rc;
  do {
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting for the
    // other copy to end.
    rc = flock(file.Get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == EWOULDBLOCK) return Claim::kAlreadyClaimed;
    return Fail("locking " + path + " failed (" + std::strerror(errno) + ")");
  }

  // Kept open for the rest of the process on purpose: closing it would drop the claim.
  file.Release();
  return Claim::kClaimed;
}
