#pragma once

// The operating-system layer of the process: one adapter of each kind.
// Built once on the user-interface thread before anything else runs and kept until the
// process ends. Each platform folder provides SystemServices(); CMake picks the folder.

class Clock;
class CompanionWindows;
class DebugOutput;
class DeviceAccess;
class ErrorBox;
class InstanceLock;
class ProcessInfo;
class SharedMemory;
class StateObserver;
class ThreadStarter;

struct Services {
  Clock* clock = nullptr;
  CompanionWindows* companion = nullptr;
  DebugOutput* debug = nullptr;
  DeviceAccess* device = nullptr;
  ErrorBox* errorBox = nullptr;
  InstanceLock* instanceLock = nullptr;
  ProcessInfo* process = nullptr;
  SharedMemory* sharedMemory = nullptr;
  ThreadStarter* threads = nullptr;
  // Optional: set by the platform's entry before the first worker starts (see StateObserver.h).
  StateObserver* observer = nullptr;
};

// The real adapters of this platform.
Services& SystemServices();
