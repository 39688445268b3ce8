#pragma once

// The small system adapters of Windows: tick count, threads, debugger output, the executable's
// path and the single-instance mutex.
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/InstanceLock.h"
#include "platform/ProcessInfo.h"
#include "platform/Threads.h"

// GetTickCount: milliseconds since the system started, wrapping after about 49.7 days.
class Win32Clock : public Clock {
 public:
  std::uint32_t TickCount() override;
};

// Threads of the C runtime (_beginthreadex), so that the runtime's per-thread data is set up
// for them, joined by waiting on their handle; the signal is an auto-reset event.
class Win32Threads : public Threads {
 public:
  std::unique_ptr<Thread> Start(Entry entry, void* param) override;
  std::unique_ptr<Signal> MakeSignal() override;
};

// OutputDebugStringW with the text as it stands.
class Win32DebugOutput : public DebugOutput {
 public:
  void Write(std::u16string_view text) override;
};

// GetModuleFileNameW(nullptr) into 260 units: a longer path comes back cut, as the system
// cuts it.
class Win32ProcessInfo : public ProcessInfo {
 public:
  std::u16string ModulePath() override;
};

// CreateMutexW(this user's security, TRUE, name); ERROR_ALREADY_EXISTS means another instance
// holds it. The handle is never closed: the system discards the mutex with the process.
//
// The mutex admits only this user's processes and the system (UserObjectSecurity). A mutex of
// that name that another user made first, or that this user may not open, gives no claim
// (kFailed): someone else's object would keep the program from ever starting. The program
// then runs as a first instance, and `log` (when given) gets one line that says why.
class MutexInstanceLock : public InstanceLock {
 public:
  explicit MutexInstanceLock(DebugOutput* log = nullptr) : m_log(log) {}
  Claim ClaimName(const char16_t* name) override;

 private:
  DebugOutput* m_log;
};
