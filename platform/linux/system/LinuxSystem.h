#pragma once

// The small system adapters of Linux: tick count, threads, debugger output, the executable's
// path and the single-instance lock.
#include <string>
#include <utility>

#include "app/DeviceLogState.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/InstanceLock.h"
#include "platform/ProcessInfo.h"
#include "platform/Threads.h"

// CLOCK_MONOTONIC in milliseconds, cut to 32 bits: wraps like the Windows tick count.
class LinuxClock : public Clock {
 public:
  std::uint32_t TickCount() override;
};

// POSIX threads with the default attributes, joined by their owner; the signal is a mutex and
// a condition variable on the monotonic clock.
class LinuxThreads : public Threads {
 public:
  std::unique_ptr<Thread> Start(Entry entry, void* param) override;
  std::unique_ptr<Signal> MakeSignal() override;
};

// The program's log on stderr, in UTF-8, one line per call: "<name>: <text>" and a newline,
// where the name is the one the program was started under. When stderr is the systemd
// journal's stream (JOURNAL_STREAM names its device and inode), each line starts with the
// journal's priority prefix, "<3>" to "<7>", which the journal takes as the line's priority.
// Lines from different threads never interleave.
class StderrDebugOutput : public DebugOutput {
 public:
  // `fd` is the descriptor written to; the journal is recognised from the environment and
  // `fd` once, here.
  explicit StderrDebugOutput(int fd = 2, std::string programName = {});
  // A system text of the device side (asked for with the verbose switch), at kDebug.
  void Write(std::u16string_view text) override;
  void WriteLine(LogPriority priority, std::u16string_view line) override;
  bool ToJournal() const { return m_journal; }

  // Whether `journalStream` ("<device>:<inode>", as systemd sets JOURNAL_STREAM) names the
  // file open on `fd`.
  static bool IsJournalStream(int fd, const char* journalStream);

 private:
  int m_fd;
  std::string m_programName;
  bool m_journal;
};

// The device log of the Linux program: each change only, or with `verbose` every attempt's
// system texts as well; a refused open names the installed permissions guide. Set into
// RuntimeState::deviceLogSettings at start-up, before the first reader worker.
DeviceLogSettings LinuxDeviceLogSettings(bool verbose);

// The permissions guide as installed (<prefix>/share/doc/switchbox-utility/usb-permissions.md),
// for the messages that send the user to it.
const char* PermissionsGuidePath();

// The target of /proc/self/exe, whole, however long.
class LinuxProcessInfo : public ProcessInfo {
 public:
  std::u16string ModulePath() override;
};

// An advisory lock (flock) on "<name>.lock" in the user's private runtime folder
// (RuntimeDirectory): the session-local counterpart of a named mutex. The descriptor stays
// open (and is not inherited across exec), so the kernel drops the lock when the process ends,
// however it ends.
//
// A folder that is not fit (another user's, open to others, a link in place of the fallback)
// or a lock file that cannot be made gives no claim (kFailed): a folder that someone else
// controls could hold a lock file that keeps the program from ever starting. The program then
// runs as a first instance, and `log` (when given) gets one line that says why and what to do.
class FlockInstanceLock : public InstanceLock {
 public:
  explicit FlockInstanceLock(DebugOutput* log = nullptr) : m_log(log) {}
  Claim ClaimName(const char16_t* name) override;

  // The directory the lock file goes into, as chosen from the environment (not yet checked).
  static std::string RuntimeDirectory();
  // "<name>.lock" for a name fit to be a file name, else empty.
  static std::string LockFileName(std::u16string_view name);

 private:
  Claim Fail(const std::string& why);
  DebugOutput* m_log;
};
