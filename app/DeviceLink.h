#pragma once

#include <cstdint>

#include "platform/Handles.h"

// The opened switch box. Used by the reader worker alone.
struct DeviceLink {
  // kNullHandle: cleared, no open since. kInvalidHandle: the last open failed and nothing is
  // held. Anything else: the link is open.
  SystemHandle interfaceHandle = kNullHandle;
  // The interrupt-IN pipe that the reports come from; 0 when the open found none.
  std::uint8_t interruptPipeId = 0;
  // Maximum packet size of the interrupt-IN pipe of the last open that found one.
  std::uint16_t reportLength = 0;
  // The device file while the link is open; kInvalidHandle when none is held.
  SystemHandle fileHandle = kInvalidHandle;
};

// Whether the link holds `handle`: neither cleared (kNullHandle) nor failed (kInvalidHandle).
// The one test of "the link holds a handle", for the interface and the file alike.
constexpr bool HoldsHandle(SystemHandle handle) {
  return handle != kNullHandle && handle != kInvalidHandle;
}
