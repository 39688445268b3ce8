#pragma once

// The small system adapters of Linux: tick count, threads, debugger output, the executable's
// path and the single-instance lock.
#include <string>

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

// Detached POSIX threads with the default attributes otherwise.
class LinuxThreadStarter : public ThreadStarter {
 public:
  bool Start(Entry entry, void* param) override;
};

// One line per Write on stderr, in UTF-8: the text, then a newline. Lines from different
// threads never interleave.
class StderrDebugOutput : public DebugOutput {
 public:
  void Write(std::u16string_view text) override;
};

// The target of /proc/self/exe, whole, however long.
class LinuxProcessInfo : public ProcessInfo {
 public:
  std::u16string ModulePath() override;
};

// An advisory lock (flock) on "<name>.lock" in the user's private runtime directory: the
// session-local counterpart of a named mutex. The descriptor stays open (and is not inherited
// across exec), so the kernel drops the lock when the process ends, however it ends.
//
// The directory is $XDG_RUNTIME_DIR when set; otherwise /tmp/ksw-<uid>, created with mode
// 0700. Either one must be a real directory owned by this user and writable by nobody else,
// or no claim is made (kFailed): a directory that someone else controls could hold a lock
// file that keeps the program from ever starting.
class FlockInstanceLock : public InstanceLock {
 public:
  Claim ClaimName(const char16_t* name) override;

  // The directory the lock file goes into, as chosen from the environment (not yet checked).
  static std::string RuntimeDirectory();
  // "<name>.lock" for a name fit to be a file name, else empty.
  static std::string LockFileName(std::u16string_view name);
};
