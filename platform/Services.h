#pragma once

// The operating-system layer of the process: one adapter of each kind.
// Built once on the user-interface thread before anything else runs and kept until the
// process ends. Each platform folder provides SystemServices(); CMake picks the folder.

class Clock;
class CompanionWindows;
class DebugOutput;
class DevicePort;
class ErrorBox;
class InstanceLock;
class ProcessInfo;
class SharedMemory;
class StateObserver;
class Threads;

struct Services {
  Clock* clock = nullptr;
  CompanionWindows* companion = nullptr;
  DebugOutput* debug = nullptr;
  DevicePort* device = nullptr;
  ErrorBox* errorBox = nullptr;
  InstanceLock* instanceLock = nullptr;
  ProcessInfo* process = nullptr;
  SharedMemory* sharedMemory = nullptr;
  Threads* threads = nullptr;
  // Optional: set by the platform's entry before the first worker starts (see StateObserver.h).
  StateObserver* observer = nullptr;
};

// The real adapters of this platform.
Services& SystemServices();
