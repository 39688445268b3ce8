#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/DevicePort.h"
#include "platform/Handles.h"
#include "platform/win32/WinUsbCalls.h"

// Room for a device path of 511 characters and its terminator.
inline constexpr int kDevicePathChars = 512;

// The switch box on Windows: the SetupAPI lookup of the first present interface of the class,
// the device file, WinUSB on it and the classification of its pipes, in that order, over
// WinUsbCalls. Every step that fails releases what the open had taken, each once; a failing
// enumeration or size query has its system text traced (OpenResult::systemText), nothing
// else of the open has.
//
// Open, Read and Close on the reader thread; Cancel on any thread (see DevicePort).
class WinUsbPort final : public DevicePort {
 public:
  // What the open holds; the probe programs show it.
  struct Link {
    // kNullHandle: cleared, no open since. kInvalidHandle: the last open failed and nothing
    // is held. Anything else: the link is open.
    SystemHandle interfaceHandle = kNullHandle;
    SystemHandle fileHandle = kInvalidHandle;
    // The interrupt-IN pipe that the reports come from; 0 when the open found none.
    std::uint8_t interruptPipeId = 0;
    // Maximum packet size of the interrupt-IN pipe of the last open that found one.
    std::uint16_t reportLength = 0;
  };

  explicit WinUsbPort(WinUsbCalls& calls) : m_calls(calls) {}
  ~WinUsbPort() override { Close(); }
  WinUsbPort(const WinUsbPort&) = delete;
  WinUsbPort& operator=(const WinUsbPort&) = delete;

  OpenResult Open(const Guid& guid) override;
  ReadResult Read(std::span<std::uint8_t> buffer) override;
  void Cancel() override;
  void Close() override;

  const Link& CurrentLink() const { return m_link; }

 private:
  // The device path of the first present interface of `guid`, terminated, in `path`.
  bool FindDevicePath(const Guid& guid, char16_t (&path)[kDevicePathChars], OpenResult& result);

  WinUsbCalls& m_calls;
  Link m_link;
  // Cancel against Read: whether a read waits, so that Cancel aborts only a pipe in use.
  std::mutex m_mutex;
  bool m_reading = false;
  bool m_cancelled = false;
};
