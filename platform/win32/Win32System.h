#pragma once

// Placeholder until the real adapters land.
#include <cstdio>

#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/InstanceLock.h"
#include "platform/ProcessInfo.h"
#include "platform/Threads.h"

class Win32Clock : public Clock {
 public:
  std::uint32_t TickCount() override { return 0; }
};
class Win32ThreadStarter : public ThreadStarter {
 public:
  bool Start(Entry, void*) override { return false; }
};
class Win32DebugOutput : public DebugOutput {
 public:
  void Write(std::u16string_view) override {}
};
class Win32ProcessInfo : public ProcessInfo {
 public:
  std::u16string ModulePath() override { return {}; }
};
class MutexInstanceLock : public InstanceLock {
 public:
  Claim ClaimName(const char16_t*) override { return Claim::kFailed; }
};
