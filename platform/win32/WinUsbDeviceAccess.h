#pragma once

#include <windows.h>
#include <setupapi.h>

#include "platform/win32/WinUsbCalls.h"

// The real SetupAPI, device-file and WinUSB calls, one system call per operation. Handles pass
// as SystemHandle values: the device-information list (HDEVINFO), the detail record (the
// LocalAlloc pointer), the device file (HANDLE) and the WinUSB interface handle. Used by the
// reader thread alone, one call at a time; AbortPipe from any thread.
class WinUsbDeviceAccess : public WinUsbCalls {
 public:
  SystemHandle GetPresentInterfaces(const Guid& guid) override;
  bool EnumFirstInterface(SystemHandle list, const Guid& guid) override;
  std::uint32_t QueryInterfaceDetailSize(SystemHandle list) override;
  SystemHandle AllocateDetail(std::uint32_t bytes) override;
  bool ReadInterfaceDetail(SystemHandle list, SystemHandle detail, std::uint32_t bytes) override;
  std::u16string_view DetailDevicePath(SystemHandle detail) override;
  void FreeDetail(SystemHandle detail) override;
  void DestroyInterfaceList(SystemHandle list) override;
  SystemHandle OpenDeviceFile(const char16_t* path) override;
  void CloseDeviceFile(SystemHandle file) override;
  SystemHandle InitializeInterface(SystemHandle file) override;
  void FreeInterface(SystemHandle usb) override;
  bool QueryDeviceSpeed(SystemHandle usb, std::uint8_t& speed) override;
  bool QueryEndpointCount(SystemHandle usb, std::uint8_t& endpointCount) override;
  bool QueryPipe(SystemHandle usb, std::uint8_t pipeIndex, PipeInfo& pipe) override;
  ReadStatus ReadPipe(SystemHandle usb, std::uint8_t pipeId, std::uint8_t* buffer,
                      std::uint32_t length, std::uint32_t& transferred) override;
  void AbortPipe(SystemHandle usb, std::uint8_t pipeId) override;
  std::optional<std::u16string> LastErrorText() override;
  DeviceProblem LastProblem() override;

 private:
  // The interface found by EnumFirstInterface, named again by both detail calls.
  SP_DEVICE_INTERFACE_DATA m_interfaceData{};
  // The detail record allocated last and its size in bytes, so that the path read from it
  // never runs past its end.
  SystemHandle m_detail = kNullHandle;
  std::uint32_t m_detailBytes = 0;
};
