#pragma once

#include <cstdint>
#include <string>

#include "platform/DevicePort.h"

// The device log's records that the runtime record holds: how the log is written and what it
// said last. The decisions and the log itself are in device/DeviceLog.h.
enum class DeviceLogMode : std::uint8_t {
  kEveryAttempt,  // every system text, and the log's own lines (Windows: only the system
                  // texts reach its debugger output; Linux: the verbose switch)
  kChanges,       // the log's own lines only (Linux by default)
};

// Written once at start-up, before the reader starts, never changed afterwards.
struct DeviceLogSettings {
  DeviceLogMode mode = DeviceLogMode::kEveryAttempt;
  // Where the user reads how to give the box's permission (a file of the installed
  // documentation); nothing when the platform has none to name.
  const char* permissionHelp = nullptr;
};

// Reader thread only: what the log said last.
struct DeviceLogMemory {
  enum class Said : std::uint8_t { kNothing, kConnected, kDisconnected, kFailure };
  Said said = Said::kNothing;
  DeviceProblem problem = DeviceProblem::kNone;
  std::u16string detail;  // the system text of the failure said last (kOther tells by it)
  std::u16string note;    // the adapter's note on the failure said last
};
