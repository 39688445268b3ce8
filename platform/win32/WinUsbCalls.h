#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/DevicePort.h"
#include "platform/Guid.h"
#include "platform/Handles.h"

// The SetupAPI, device-file and WinUSB calls that the Windows port makes, one method per
// call, with the system's handles as SystemHandle values. WinUsbDeviceAccess makes the real
// calls; the tests put an emulated box or a recording fake in their place. No system header
// is needed to use it, so the port's call order (WinUsbPort) is tested on a fake natively too.
//
// Called on the reader thread, one call at a time, except AbortPipe (any thread). A failing
// call leaves the calling thread's last error set; LastErrorText gives its system text and
// LastProblem what it means to the user.
class WinUsbCalls {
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

  virtual ~WinUsbCalls() = default;

  // SetupDiGetClassDevsW(guid, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE).
  // kInvalidHandle when the system gives no list.
  virtual SystemHandle GetPresentInterfaces(const Guid& guid) = 0;
  // SetupDiEnumDeviceInterfaces(list, nullptr, guid, 0, ...): the first interface of the list,
  // kept for the two detail calls on the same list. false when there is none.
  virtual bool EnumFirstInterface(SystemHandle list, const Guid& guid) = 0;
  // SetupDiGetDeviceInterfaceDetailW with no buffer: the size in bytes that the detail record
  // of the interface found last needs. 0 when the query gives none.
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
  // WinUsb_AbortPipe: any thread; a ReadPipe waiting on the pipe fails at once.
  virtual void AbortPipe(SystemHandle usb, std::uint8_t pipeId) = 0;

  // FormatMessageW of the calling thread's last error, as the system gives it, or nothing
  // when the system has no text for it.
  virtual std::optional<std::u16string> LastErrorText() = 0;
  // The kind of the calling thread's last error.
  virtual DeviceProblem LastProblem() { return DeviceProblem::kOther; }
};
