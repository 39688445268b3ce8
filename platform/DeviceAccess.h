#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Guid.h"
#include "platform/Handles.h"

// Access to the switch box: the device-interface list of a class, the device file, the
// WinUSB-style interface handle, its pipes and the blocking pipe read.
//
// Called only on the reader worker thread, and by at most one thread at a time. Every call
// blocks until the system answers; ReadPipe blocks until a packet arrives or the read fails.
//
// Windows maps each call onto SetupAPI, CreateFileW and WinUSB one to one. Linux offers the
// same results over libusb-1.0: the "list" is a snapshot of the candidate devices of the
// GUID, the "device path" names the USB device and interface, the "file" is the opened
// libusb device and the interface handle is the claimed interface.
//
// A failing call leaves the calling thread's last error set; LastErrorText() gives the
// system's own text for it.
// What a user can do something about, for the last failing call: the portable core keys its
// log lines and the desktop's notices on it. The adapters translate their own error codes into
// it; the system's text (LastErrorText) stays the exact detail.
enum class DeviceProblem : std::uint8_t {
  kNone,          // the last attempt connected
  kNotFound,      // no box of the product is attached
  kNoPermission,  // a box is attached but this user may not open it
  kBusy,          // a box is attached but another program or driver holds it
  kUnanswered,    // a box is attached but does not answer (yet)
  kOther,         // any other failure
};

class DeviceAccess {
 public:
  struct PipeInfo {
    std::uint8_t pipeType;  // 0 control, 1 isochronous, 2 bulk, 3 interrupt
    std::uint8_t pipeId;    // endpoint address; bit 7 set = IN
    std::uint16_t maximumPacketSize;
  };

  enum class ReadStatus {
    kOk,       // the read succeeded
    kPending,  // the read reported that it is still in progress (ERROR_IO_PENDING)
    kFailed,   // any other failure; the last error says which
  };

  virtual ~DeviceAccess() = default;

  // SetupDiGetClassDevsW(guid, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE).
  // kInvalidHandle when the system gives no list.
  virtual SystemHandle GetPresentInterfaces(const Guid& guid) = 0;
  // SetupDiEnumDeviceInterfaces(list, nullptr, guid, 0, ...): the first interface of the list.
  // The adapter keeps the found interface for the two detail calls on the same list.
  // false when there is none; the last error is set.
  virtual bool EnumFirstInterface(SystemHandle list, const Guid& guid) = 0;
  // SetupDiGetDeviceInterfaceDetailW with no buffer: the size in bytes that the detail record
  // of the interface found last needs. 0 when the query gives none; the last error is set.
  virtual std::uint32_t QueryInterfaceDetailSize(SystemHandle list) = 0;
  // LocalAlloc(LMEM_FIXED, bytes): a detail record; kNullHandle on failure.
  virtual SystemHandle AllocateDetail(std::uint32_t bytes) = 0;
  // SetupDiGetDeviceInterfaceDetailW into the record of `bytes` bytes; false on failure.
  virtual bool ReadInterfaceDetail(SystemHandle list, SystemHandle detail, std::uint32_t bytes) = 0;
  // The device path held by a filled detail record, up to its terminator and never past the
  // end of the record. Valid until FreeDetail.
  virtual std::u16string_view DetailDevicePath(SystemHandle detail) = 0;
  // LocalFree.
  virtual void FreeDetail(SystemHandle detail) = 0;
  // SetupDiDestroyDeviceInfoList.
  virtual void DestroyInterfaceList(SystemHandle list) = 0;

  // CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
  // OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr).
  // `path` is terminated. kInvalidHandle on failure.
  virtual SystemHandle OpenDeviceFile(const char16_t* path) = 0;
  // CloseHandle.
  virtual void CloseDeviceFile(SystemHandle file) = 0;

  // WinUsb_Initialize: the interface handle for an opened file, or kNullHandle on failure.
  virtual SystemHandle InitializeInterface(SystemHandle file) = 0;
  // WinUsb_Free.
  virtual void FreeInterface(SystemHandle usb) = 0;
  // WinUsb_QueryDeviceInformation(DEVICE_SPEED) with a one-byte buffer.
  // Values: 1 low/full speed, 3 high speed (and above).
  virtual bool QueryDeviceSpeed(SystemHandle usb, std::uint8_t& speed) = 0;
  // WinUsb_QueryInterfaceSettings(alternate setting 0): the interface's bNumEndpoints.
  virtual bool QueryEndpointCount(SystemHandle usb, std::uint8_t& endpointCount) = 0;
  // WinUsb_QueryPipe(alternate setting 0, pipeIndex).
  virtual bool QueryPipe(SystemHandle usb, std::uint8_t pipeIndex, PipeInfo& pipe) = 0;
  // WinUsb_ReadPipe without OVERLAPPED and without a time-out: blocks until one packet has
  // arrived or the read has failed. Never writes more than `length` bytes into `buffer`.
  // `transferred` is the number of bytes placed in the buffer, also on failure.
  virtual ReadStatus ReadPipe(SystemHandle usb, std::uint8_t pipeId, std::uint8_t* buffer,
                              std::uint32_t length, std::uint32_t& transferred) = 0;

  // The system's message text for the calling thread's last error, as the system gives it,
  // or nothing when the system has no text for it.
  virtual std::optional<std::u16string> LastErrorText() = 0;
  // The kind of the calling thread's last error (see DeviceProblem). Adapters that cannot
  // tell say kOther.
  virtual DeviceProblem LastProblem() { return DeviceProblem::kOther; }
  // A line for the user about the calling thread's last error that says what failed and what
  // to do, when the adapter knows more than its DeviceProblem tells (which interface a driver
  // holds, where the permissions guide is); empty otherwise. The device log writes it in place
  // of its general line for that problem.
  virtual std::u16string LastProblemNote() { return {}; }
};
