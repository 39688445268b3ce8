#pragma once

// Placeholder until the real adapters land.
#include <cstdio>

#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/InstanceLock.h"
#include "platform/ProcessInfo.h"
#include "platform/Threads.h"

class LinuxClock : public Clock {
 public:
  std::uint32_t TickCount() override { return 0; }
};
class LinuxThreadStarter : public ThreadStarter {
 public:
  bool Start(Entry, void*) override { return false; }
};
class StderrDebugOutput : public DebugOutput {
 public:
  void Write(std::u16string_view) override {}
};
class LinuxProcessInfo : public ProcessInfo {
 public:
  std::u16string ModulePath() override { return {}; }
};
class FlockInstanceLock : public InstanceLock {
 public:
  Claim ClaimName(const char16_t*) override { return Claim::kFailed; }
};
