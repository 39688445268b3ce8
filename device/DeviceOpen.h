#pragma once

#include <cstdint>

#include "app/DeviceLink.h"
#include "platform/Guid.h"

class DebugOutput;
class DeviceAccess;

// Room for a device path of 511 characters and its terminator.
inline constexpr int kDevicePathChars = 512;

// All of these run on the reader worker thread and block until the system answers.

// The device path of the first present interface of `guid`, terminated, in `path`.
// False when there is none or it does not fit (512 characters or more).
bool FindDevicePath(DeviceAccess& device, DebugOutput& debug, const Guid& guid,
                    char16_t (&path)[kDevicePathChars]);

// The device file of the first present interface of `guid`, or kInvalidHandle.
SystemHandle OpenDeviceFile(DeviceAccess& device, DebugOutput& debug, const Guid& guid);

// Opens the device, initialises the interface and classifies its pipes into `link`.
// True exactly when link.interfaceHandle holds an interface handle afterwards; otherwise
// link.interfaceHandle is kInvalidHandle and nothing is held.
bool OpenDeviceLink(DeviceAccess& device, DebugOutput& debug, DeviceLink& link, const Guid& guid);

// Releases what the link holds (the interface before its file) and clears interfaceHandle.
// Does nothing to a link that holds nothing; safe to call twice.
void CloseDeviceLink(DeviceAccess& device, DeviceLink& link);

// Writes the system's text for the calling thread's last error, if it has one.
void TraceLastError(DeviceAccess& device, DebugOutput& debug);
